// Localised texts used as formats only when they hold the one conversion the caller supplies.
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/CheckedFormat.h"

using ulvex::ui::formatInt;
using ulvex::ui::formatText;

// Feeds formatInt and formatText tables of formats and compares the exact output, then runs the
// language tables through the same two functions. A format that does not suit the argument comes
// back unchanged, and that is how the last test recognises a refusal.
TEST(CheckedFormat, IntegerFormats) {
    struct Case { std::string format; long long n; std::string expected; };
    const Case cases[] = {
        {"Wrong PIN. %d tries left.", 3, "Wrong PIN. 3 tries left."},
        {"%i%%", 50, "50%"},
        {"%u", 7, "7"},
        {"[%03d]", 5, "[005]"},
        {"%-4d|", 5, "5   |"},
        {"%ld and %lld", 1, "%ld and %lld"},   // two conversions: as it stands
        {"no conversion", 1, "no conversion"},
        {"%s tries", 1, "%s tries"},            // wrong kind
        {"%n", 1, "%n"},
        {"%d %n", 1, "%d %n"},
        {"%x", 1, "%x"},
        {"%1000d", 1, "%1000d"},               // absurd width
        {"%*d", 1, "%*d"},
        {"%1$d", 1, "%1$d"},
        {"%lhd", 1, "%lhd"},
        {"trailing %", 1, "trailing %"},
        {"%d", -2, "-2"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatInt(c.format, c.n), c.expected) << c.format;
}

TEST(CheckedFormat, TextFormats) {
    struct Case { std::string format, text, expected; };
    // "%@" is filled like "%s", and "%%" shrinks to one sign even where there is no conversion.
    // Width and precision act as in printf: "[%.2s]" with "abcdef" gives "[ab]". The
    // 5000-character case shows that the result is not cut to a small buffer.
    const Case cases[] = {
        {"The PIN must have %s characters.", "6-20", "The PIN must have 6-20 characters."},
        {"PIN码长度应为%s位", "6-20", "PIN码长度应为6-20位"},
        {"Version %@", "1.0.3", "Version 1.0.3"},
        {"no conversion, 100%%", "x", "no conversion, 100%"},
        {"[%5s][%-3s]", "ab", "[%5s][%-3s]"},
        {"[%5s]", "ab", "[   ab]"},
        {"[%.2s]", "abcdef", "[ab]"},
        {"%d characters", "6-20", "%d characters"},
        {"%s and %s", "x", "%s and %s"},
        {"%ls", "x", "%ls"},
        {"%s", std::string(5000, 'y'), std::string(5000, 'y')},
        {"%s", "100%", "100%"},   // the argument is never read as a format
    };
    for (const Case& c : cases) EXPECT_EQ(formatText(c.format, c.text), c.expected) << c.format;
}

TEST(CheckedFormat, TheSuitesFormatTextsPassTheCheck) {
    auto tables = sourceLanguageTables();
    ASSERT_EQ(tables.size(), 3u);
    for (const auto& [folder, table] : tables) {
        ASSERT_FALSE(table.empty()) << folder;
        for (const auto& [key, text] : table) {
            if (key == "PinRemainTimes") {
                std::string out = formatInt(text, 4);
                // A refused format comes back as it was, so a difference proves that the number
                // was put in.
                EXPECT_NE(out, text) << folder << " " << key;
                EXPECT_NE(out.find('4'), std::string::npos) << folder << " " << key;
            } else if (key.rfind("DISP_INVALID_", 0) == 0 || key == "STR_ID_A_VERSION") {
                std::string out = formatText(text, "6-20");
                // The argument holds no percent sign, so one in the output can only stem from the
                // format.
                EXPECT_EQ(out.find('%'), std::string::npos) << folder << " " << key;
            } else {
                // A new text with a conversion must be added to one of the branches above, or it
                // fails here.
                EXPECT_EQ(text.find('%'), std::string::npos) << folder << " " << key << " holds a conversion";
            }
        }
    }
}
