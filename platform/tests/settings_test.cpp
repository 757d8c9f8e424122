/*
 * Checks how paths are placed below a configurable root and how a setting gets its value. A
 * setting is looked up as built-in default, then settings.plist in the install folder, then an
 * ULVEX_ environment variable, each later one winning. Typed reads parse the text that this lookup
 * returns. The tests change process-wide state, so each clears the variables it sets and most work
 * under a TestRoot.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"

using namespace ulvex;

// Under a TestRoot, absolute paths gain the root as prefix and "~" becomes the root's home folder,
// so tests do not touch the real user's files.
TEST(Paths, ResolveUnderRootAndHome) {
    test::TestRoot root;
    EXPECT_EQ(paths::root(), root.path());
    EXPECT_EQ(paths::resolve("/tmp/Ulvex_VARNO.log"), root.path() + "/tmp/Ulvex_VARNO.log");
    EXPECT_EQ(paths::resolve("~/Library/Preferences/x.plist"), root.path() + "/home/Library/Preferences/x.plist");
    EXPECT_EQ(paths::installDir(), root.path() + "/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor");
    EXPECT_EQ(paths::editionName(), "HVR_VARNO");
}

// Does without a TestRoot because it sets ULVEX_ROOT itself, and puts the earlier value back at
// the end.
TEST(Paths, RealRootWhenUnset) {
    const char* old = std::getenv("ULVEX_ROOT");
    // Copied at once, because the pointer from getenv may no longer be valid after the variable is
    // changed. Later, old serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    ::unsetenv("ULVEX_ROOT");
    EXPECT_EQ(paths::resolve("/tmp/x"), "/tmp/x");
    ::setenv("ULVEX_ROOT", "/r/", 1);
    EXPECT_EQ(paths::resolve("/tmp/x"), "/r/tmp/x");  // a trailing slash is not doubled
    if (old) ::setenv("ULVEX_ROOT", saved.c_str(), 1);
    else ::unsetenv("ULVEX_ROOT");
}

TEST(Settings, DefaultThenFileThenEnvironment) {
    test::TestRoot root;
    EXPECT_EQ(settings::get("TRACE_FILE"), "/tmp/Ulvex_VARNO.log");

    plist::Dict file;
    file["TRACE_FILE"] = "/tmp/from-file.log";
    file["BANK_CODE"] = "ZZB";
    ASSERT_TRUE(plist::writeDict(paths::installDir() + "/settings.plist", file));
    // Needed for the file just written to count; the environment variable further down takes
    // effect without a reload.
    settings::reload();
    EXPECT_EQ(settings::get("TRACE_FILE"), "/tmp/from-file.log");
    // The edition name is built from BANK_CODE, so a setting changed in the file carries through
    // to names derived from it.
    EXPECT_EQ(paths::editionName(), "HVR_ZZB");

    ::setenv("ULVEX_TRACE_FILE", "/tmp/from-env.log", 1);
    // The file still says from-file.log, which shows that the environment outranks it.
    EXPECT_EQ(settings::get("TRACE_FILE"), "/tmp/from-env.log");
    ::unsetenv("ULVEX_TRACE_FILE");
}

TEST(Settings, UnknownKeyFailsLoudly) {
    // A misspelt key throws instead of reading as an empty text, which for many settings is a
    // legal value.
    EXPECT_THROW(settings::get("NO_SUCH_SETTING"), std::invalid_argument);
}

// The bank code becomes part of names and paths, so separators, spaces, an empty text and an
// overlong one (34 characters here) are refused, and the default is used instead.
TEST(Settings, BankCodeThatCouldChangeAPathFallsBack) {
    test::TestRoot root;
    for (const char* bad : {"../x", "a/b", "", "A B", "0123456789012345678901234567890123"}) {
        ::setenv("ULVEX_BANK_CODE", bad, 1);
        EXPECT_EQ(paths::bankCode(), "VARNO") << bad;
    }
    ::setenv("ULVEX_BANK_CODE", "Bank_2", 1);
    // Counterpart to the refusals: mixed case, a digit and an underscore pass unchanged.
    EXPECT_EQ(paths::bankCode(), "Bank_2");
    ::unsetenv("ULVEX_BANK_CODE");
}

// TRACE_FILE only carries the texts here: the typed readers parse whatever a known key holds,
// while an invented key would throw before any parsing.
TEST(Settings, TypedReads) {
    test::TestRoot root;
    ::setenv("ULVEX_TRACE_FILE", "0x1F", 1);
    // The 0x prefix selects hexadecimal: 1 * 16 + 15 = 31.
    EXPECT_EQ(settings::getInt("TRACE_FILE"), 31);
    ::setenv("ULVEX_TRACE_FILE", "00 11 aB", 1);
    // Spaces between the byte pairs are skipped and both letter cases are accepted, so the three
    // pairs give three bytes.
    EXPECT_EQ(settings::getBytes("TRACE_FILE"), (std::vector<unsigned char>{0x00, 0x11, 0xAB}));
    ::setenv("ULVEX_TRACE_FILE", "0g", 1);
    // One character that is no hex digit rejects the whole text, rather than giving a shorter key
    // or mask.
    EXPECT_THROW(settings::getBytes("TRACE_FILE"), std::invalid_argument);
    ::setenv("ULVEX_TRACE_FILE", "Yes", 1);
    EXPECT_TRUE(settings::getBool("TRACE_FILE"));
    ::unsetenv("ULVEX_TRACE_FILE");
}
