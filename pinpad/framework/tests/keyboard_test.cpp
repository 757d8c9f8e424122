// The on-screen keyboard of the PIN dialogs, clicked as a person clicks it.
#include <QPushButton>
#include <QtTest/QTest>
#include <set>

#include "ChangePinController.h"
#include "DialogTestSupport.h"
#include "PinKeyboard.h"
#include "UiFixture.h"
#include "VerifyPinController.h"
#include "platform/ui/driver/Driver.h"

using namespace ulvex::ui;
using driver::Script;
using KeyboardTest = UiTest;

namespace {
// Keeps the order of btnBuffer(), so an index here matches the number in the key's object name:
// entry 27 is the enter key that the script clicks as "_key27".
std::vector<QString> titles(const PinDialog& d) {
    std::vector<QString> out;
    for (QPushButton* key : d.btnBuffer()) out.push_back(PinKeyboard::keyTitle(key));
    return out;
}
// Joins the ten digit titles in the order of their places, so that two layouts can be compared as
// one string. The list must hold at least kDigitFirst + 10 titles, as no bounds are checked.
QString digits(const std::vector<QString>& t) {
    QString s;
    for (int i = PinKeyboard::kDigitFirst; i < PinKeyboard::kDigitFirst + 10; i++) s += t[i];
    return s;
}
}  // namespace

TEST_F(KeyboardTest, KeysTypeIntoTheFieldAndDigitsMoveAtEachShowing) {
    VerifyPinController dialog;
    dialog.initParam(1033, 1, 20, 6, false, "");
    std::vector<QString> first, second;
    QSize before, shown, after;
    QString typed;
    Script script;
    // The script hides and shows the keyboard once, taking the titles at both showings and the
    // window size before, during and after the first. The waits are needed because a click on
    // "_softKeyboard" may not have taken full effect when the next step is due.
    script.dialog("VerifyPin")
        .then([&](QWidget* w) { before = w->size(); })
        .click("_softKeyboard")
        .waitUntil([&] { return dialog.bShow() && dialog.btnBuffer().size() == 73; })
        .then([&](QWidget* w) {
            first = titles(dialog);
            shown = w->size();
        })
        .click("a").click("_key65" /* & */).click("1").click("_key72" /* back */).click("2").click("_key42" /* case */)
        .click("Q")
        .then([&](QWidget* w) { typed = fieldText(w, "_pinValue"); })
        .click("_softKeyboard")
        .waitUntil([&] { return !dialog.bShow(); })
        .then([&](QWidget* w) { after = w->size(); })
        .click("_softKeyboard")
        .waitUntil([&] { return dialog.btnBuffer().front()->isVisible(); })
        .then([&](QWidget*) { second = titles(dialog); })
        // Too short: the enter key runs the dialog's own checks and shows their sheet.
        .click("_key27")
        .dialog("alert").click("OK")
        .dialog("VerifyPin").click("_cancel");
    // Must come before runModalDialog(), which blocks until the script's last click on "_cancel"
    // ends the dialog.
    script.start();
    auto result = dialog.runModalDialog();
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_EQ(result, PAD_DIALOG_CANCEL);
    // Traced through the clicks: "a", then "a&", then "a&1"; back removes the 1, "2" gives "a&2",
    // and after the case key the letter arrives as a capital Q.
    EXPECT_EQ(typed, "a&2Q");
    EXPECT_EQ(shown, before + QSize(PinKeyboard::kWidthGrowth, PinKeyboard::kHeightGrowth));
    EXPECT_EQ(after, before);
    // These two stop the test on a wrong count, since the lines below index both lists up to 72.
    ASSERT_EQ(first.size(), 73u);
    ASSERT_EQ(second.size(), 73u);
    QString d1 = digits(first), d2 = digits(second);
    std::set<QChar> seen(d1.begin(), d1.end());
    // Ten different characters in ten places mean that the shuffle neither lost nor repeated a
    // digit.
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_NE(d1, d2);  // 1 in 3628800 to fail by chance
    // Apart from the digits and the 26 letters (now capitals), every key keeps its title.
    for (int i = 0; i < 73; i++) {
        if (i == PinKeyboard::kCaseKey) continue;  // shows "lower case" now
        if (i >= PinKeyboard::kDigitFirst && i < PinKeyboard::kDigitFirst + 10) continue;
        // The case key was pressed between the two showings, so "q" in the first list stands as
        // "Q" in the second. Comparing in lower case lets the letters match while still catching a
        // key that moved.
        EXPECT_EQ(second[i].toLower(), first[i].toLower()) << i;
    }
    EXPECT_EQ(first[13], loc("PAD_CANCEL", "1033"));
    EXPECT_EQ(first[27], loc("PAD_ENTER", "1033"));
    EXPECT_EQ(first[57], loc("PAD_CLEAR", "1033"));
}

// Calls the keyboard's methods directly, with no script and no modal loop, and compares the titles
// before and after each case switch.
TEST_F(KeyboardTest, CaseSwitchChangesTheLettersOnly) {
    VerifyPinController dialog;
    dialog.initParam(1033, 1, 20, 6, false, "");
    dialog.ShowKeyBoard();
    const auto small = titles(dialog);
    dialog.btnCAP();
    const auto capitals = titles(dialog);
    EXPECT_TRUE(dialog.bChar());
    int changed = 0;
    for (int i = 0; i < 73; i++)
        if (capitals[i] != small[i]) changed++;
    // The exact count also shows that switching case leaves the digits where they are; a new
    // shuffle would add changed places to the 27.
    EXPECT_EQ(changed, 27);  // 26 letters and the case key
    EXPECT_EQ(capitals[0], "Z");
    EXPECT_EQ(capitals[14], "A");
    EXPECT_EQ(capitals[28], "Q");
    // The case key names what the next press will do: it offers lower case while capitals are on,
    // and capitals while small letters are on.
    EXPECT_EQ(capitals[42], loc("PAD_LOWERCASE", "1033"));
    dialog.btnCAP();
    // The second switch restores the whole list, digits included, so the two switches cancel out.
    EXPECT_EQ(titles(dialog), small);
    EXPECT_EQ(small[42], loc("PAD_CAPS", "1033"));
}

TEST_F(KeyboardTest, FullFieldTakesNoMoreKeys) {
    VerifyPinController dialog;
    dialog.initParam(1033, 1, 20, 6, false, "");
    dialog.ShowKeyBoard();
    // Five more presses than the field can hold: the first 20 are kept and the last 5 have no
    // effect.
    for (int i = 0; i < 25; i++) dialog.btnInput("k");
    EXPECT_EQ(fieldText(&dialog, "_pinValue"), QString(20, 'k'));
    // Back removes a single character, 20 to 19, while btnClean() below empties the field in one
    // go.
    dialog.btnBACK();
    EXPECT_EQ(fieldText(&dialog, "_pinValue").size(), 19);
    dialog.btnClean();
    EXPECT_TRUE(fieldText(&dialog, "_pinValue").isEmpty());
}

// Clicking an on-screen key must not take the focus from the PIN field, or the second key would
// have nowhere to go. "z" and "x" land in the repeat field, and after the focus moves "c" lands in
// the old PIN field.
TEST_F(KeyboardTest, ChangeDialogKeysGoToTheFocusedField) {
    ChangePinController dialog;
    dialog.initParam(1033, 1, 20, 6, "");
    QString repeat, old;
    Script script;
    script.dialog("ChangePin").click("_softKeyboard")
        .waitUntil([&] { return dialog.btnBuffer().size() == 73; })
        .then([&](QWidget* w) { child<QLineEdit>(w, "_repeatPinValue")->setFocus(); })
        .click("z").click("x")
        .then([&](QWidget* w) { child<QLineEdit>(w, "_oldPinValue")->setFocus(); })
        .click("c")
        .then([&](QWidget* w) {
            repeat = fieldText(w, "_repeatPinValue");
            old = fieldText(w, "_oldPinValue");
        })
        .click("_cancel");
    script.start();
    EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_CANCEL);
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_EQ(repeat, "zx");
    EXPECT_EQ(old, "c");
}

TEST_F(KeyboardTest, ShuffleReachesEveryPlace) {
    std::vector<QString> items;
    for (char c = '0'; c <= '9'; c++) items.push_back(QString(QChar(c)));
    std::set<std::pair<int, QString>> seen;
    for (int round = 0; round < 2000; round++) {
        auto shuffled = PinKeyboard::randomKeys(items);
        // Each round must return the same ten digits, none lost and none doubled.
        ASSERT_EQ(std::set<QString>(shuffled.begin(), shuffled.end()).size(), 10u);
        for (int i = 0; i < 10; i++) seen.insert({i, shuffled[i]});
    }
    // Ten digits in ten places make 100 pairs. With a fair shuffle one given pair is missed in all
    // 2000 rounds with a chance of 0.9 to the power 2000, about 1 in 10 to the power 91, so a
    // missing pair means a place that some digit cannot reach.
    EXPECT_EQ(seen.size(), 100u);
}
