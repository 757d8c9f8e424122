// The system-check window: its rows with and without a key, this platform's facts, the refresh
// notification, and its open state after every way of closing.
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QtTest/QTest>
#include <thread>

#include "SysInfoWindowController.h"
#include "ToolsDialogTest.h"
#include "platform/ui/NotificationCenter.h"

using ulvex::ui::driver::Script;

namespace {

// Fixes the system name and the browser's version text. The latter has extra words after the
// number, so the tests can see that the window shows just "Chromium 156.0.8078.149".
class SysInfoTest : public ToolsDialogTest {
protected:
    void SetUp() override {
        ToolsDialogTest::SetUp();
        setSetting("SYSTEM_NAME", "Test OS 1.0");
        setSetting("BROWSER_VERSION", "Chromium 156.0.8078.149 built on Test OS");
    }
};

// Turns the window's rows into pairs that compare directly with expectedRows. at() throws if a row
// lacks one of the two columns, so an incomplete row fails the test.
std::vector<std::pair<QString, QString>> shownRows(UlvexTools::SysInfoWindowController& w) {
    std::vector<std::pair<QString, QString>> rows;
    for (const auto& r : w.rows())
        rows.emplace_back(QString::fromStdString(r.at("System Check")), QString::fromStdString(r.at("Status")));
    return rows;
}

// The expected rows: key texts of the left column and the right column's text.
std::vector<std::pair<QString, QString>> expectedRows(const char* l, const QString& browser, const QString& serial,
                                                      bool connected, bool triesLeft) {
    // Shared by the rows Item5, Item6 and Item7 when no key is connected; Item4 and Item10 use
    // value3 in that case.
    const QString noKey = loc("Dlg_SysCheck_value5", l);
    // The order counts, as whole vectors are compared; Item10 stands between Item4 and Item5. With
    // the serial K7M2SERIAL, the Item5 text is "K7M2SERIAL:" followed by value1, and Item6 ends in
    // value6 while tries remain or value7 at zero.
    return {
        {loc("Dlg_SysCheck_Item1", l), "Test OS 1.0"},
        {loc("Dlg_SysCheck_Item2", l), browser},
        {loc("Dlg_SysCheck_Item3", l), loc("Dlg_SysCheck_value1", l)},
        {loc("Dlg_SysCheck_Item4", l), loc(connected ? "Dlg_SysCheck_value4" : "Dlg_SysCheck_value3", l)},
        {loc("Dlg_SysCheck_Item10", l), loc(connected ? "Dlg_SysCheck_Success" : "Dlg_SysCheck_value3", l)},
        {loc("Dlg_SysCheck_Item5", l), connected ? serial + ":" + loc("Dlg_SysCheck_value1", l) : noKey},
        {loc("Dlg_SysCheck_Item6", l),
         connected ? serial + ":" + loc(triesLeft ? "Dlg_SysCheck_value6" : "Dlg_SysCheck_value7", l) : noKey},
        {loc("Dlg_SysCheck_Item7", l), connected ? serial : noKey},
        {loc("Dlg_SysCheck_Item8", l), loc("Dlg_SysCheck_value14", l)},
        {loc("Dlg_SysCheck_Item9", l), loc("Dlg_SysCheck_value12", l)},
        {loc("Dlg_SysCheck_Item11", l), loc("Dlg_SysCheck_value16", l)},
    };
}

}  // namespace

// The third case has a serial but no tries left: the serial alone decides whether a key counts as
// connected, and the tries change just the Item6 row.
TEST_F(SysInfoTest, RowsWithAndWithoutAKey) {
    const struct {
        const char* lang;
        std::optional<std::string> serial;
        unsigned tries;
    } cases[] = {
        {"1033", std::nullopt, 0},
        {"2052", std::string("K7M20000000012"), 5},
        {"1028", std::string("K7M20000000012"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.serial.value_or("no key"));
        UlvexTools::SysInfoWindowController window;
        window.initParam(std::string(c.lang), c.serial, c.tries);
        // Returns with the window open, so the checks can follow directly without a script.
        window.runNoModalDialog();
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isModal());
        EXPECT_TRUE(window.isOpen());
        EXPECT_EQ(window.isConnected(), c.serial.has_value());
        // The empty serial used without a key never reaches a row, because expectedRows puts the
        // no-key text there instead.
        EXPECT_EQ(shownRows(window), expectedRows(c.lang, "Chromium 156.0.8078.149",
                                                  QString::fromStdString(c.serial.value_or("")), c.serial.has_value(),
                                                  c.tries > 0));
        auto* table = child<QTableView>(&window, "tableView");
        EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), loc("Dlg_SysCheck_Column1", c.lang));
        EXPECT_EQ(table->currentIndex().row(), 0);
        EXPECT_FALSE(table->horizontalHeader()->sectionsMovable());
        window.done();
    }
}

TEST_F(SysInfoTest, PlatformFactsAreThisPlatformsOwn) {
    // Takes the name out of the environment, so that GetSystemsVersion has to get it from the
    // system itself.
    unsetenv("ULVEX_SYSTEM_NAME");
    const std::string os = UlvexTools::SysInfoWindowController::GetSystemsVersion();
    EXPECT_FALSE(os.empty());
    EXPECT_EQ(os.find("Mac OS"), std::string::npos);

    // No browser installed: the browser row is empty, never a made-up version.
    setSetting("BROWSER_VERSION", "");
    // Points to a path under the test root where no browser is, so no version can be found there.
    // The missing optional then has to appear as an empty string in row 1.
    setSetting("LAUNCH_BROWSER", m_root->at("/tmp/no-browser"));
    EXPECT_FALSE(UlvexTools::SysInfoWindowController::GetBroswerVersion().has_value());
    UlvexTools::SysInfoWindowController window;
    window.initParam(std::nullopt, std::nullopt, 0);
    window.runNoModalDialog();
    const auto rows = window.rows();
    EXPECT_EQ(rows.at(0).at("Status"), os);
    EXPECT_EQ(rows.at(1).at("Status"), "");
    EXPECT_EQ(rows.at(0).at("System Check"), loc("Dlg_SysCheck_Item1", "2052").toStdString());  // no language: 2052
    window.done();
}

// One window is opened again after each way of closing, so the rounds also show that initParam and
// runNoModalDialog work on a window used before.
TEST_F(SysInfoTest, OpenUntilClosedByAnyWay) {
    UlvexTools::SysInfoWindowController window;
    const struct {
        const char* how;
        std::function<void()> close;
    } ways[] = {
        {"OK", [&] { QTest::mouseClick(child<QPushButton>(&window, "doneButton"), Qt::LeftButton); }},
        {"close box", [&] { window.close(); }},
        {"Escape", [&] { QTest::keyClick(&window, Qt::Key_Escape); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.how);
        window.initParam(std::string("1033"), std::string("K7M2"), 3);
        window.runNoModalDialog();
        ASSERT_TRUE(window.isOpen());
        w.close();
        // Lets anything the closing has queued run before the state is read.
        QApplication::processEvents();
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.isOpen());
    }
    // The fourth way is a modal run. For this window it returns 0 even when OK ends it, so the
    // result does not tell how it was closed.
    Script script;
    script.dialog("SysInfoWindowController").click("doneButton");
    script.start();
    EXPECT_EQ(window.runModalDialog(), 0u);
    EXPECT_SCRIPT_OK(script);
    EXPECT_FALSE(window.isOpen());
}

TEST_F(SysInfoTest, RefreshNotificationUpdatesTheOpenWindow) {
    UlvexTools::SysInfoWindowController window;
    window.initParam(std::string("1033"), std::nullopt, 0);
    window.runNoModalDialog();
    auto& center = ulvex::ui::NotificationCenter::defaultCenter();

    // From another thread: applied on the window's thread.
    std::thread([&] {
        // After join the post has returned, but the update may still be waiting for the window's
        // thread, which is why the loop below is needed.
        center.post("kSysInfoRefresh", nullptr,
                    ulvex::ui::UserInfo{{"kSysInfoLang", std::string("2052")},
                                        {"kSysInfoSerial", std::string("K7M2SERIAL")},
                                        {"kSysInfoRemain", 0u}});
    }).join();
    // qWait runs the event loop, which delivers the queued update. The loop stops as soon as the
    // key shows up and gives up after 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !window.isConnected(); i++) QTest::qWait(10);
    ASSERT_TRUE(window.isConnected());
    // The notification also switched the language from 1033 to 2052, and its remaining count of 0
    // selects the text for no tries left.
    EXPECT_EQ(shownRows(window), expectedRows("2052", "Chromium 156.0.8078.149", "K7M2SERIAL", true, false));

    // Without user info the key counts as removed. Posted on the window's own thread, this takes
    // effect before post returns, so no wait is needed; the language stays 2052.
    center.post("kSysInfoRefresh");
    EXPECT_FALSE(window.isConnected());
    EXPECT_EQ(window.rows().at(3).at("Status"), loc("Dlg_SysCheck_value3", "2052").toStdString());

    // A closed window no longer listens.
    window.done();
    // The window was left without a key, so if it still listened, the serial "X" would make
    // isConnected() true.
    center.post("kSysInfoRefresh", nullptr, ulvex::ui::UserInfo{{"kSysInfoSerial", std::string("X")}});
    EXPECT_FALSE(window.isConnected());
}
