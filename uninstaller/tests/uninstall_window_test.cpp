// The uninstaller through its window, driven as a person would, in a private install root: Cancel,
// Uninstall with the script really run (the monitor of the test stack running), a dismissed prompt,
// a script or prompt that fails, and a Dock that does not hold the tools app.
// The stack first: Qt's keyword macros would rename its members.
#include "Stack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QEvent>
#include <filesystem>
#include <memory>

#include "AppDelegate.h"
#include "DockTiles.h"
#include "Spawn.h"
#include "TestRoot.h"
#include "UninstallFixture.h"
#include "UninstallTexts.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/driver/Driver.h"

namespace {

using namespace uninstaller::test;
using ulvex::admin::AdminResult;
using ulvex::test::readFile;
using ulvex::test::writeFile;
namespace defaults = ulvex::defaults;

const char kTools[] = "/Applications/HVR_VARNO_UsbKeyTools.app";
const char kPrefs[] = "com.halvinor.508J6_VARNO";

// Records the informative text of every alert shown in the process.
struct AlertWatch : QObject {
    AlertWatch() { qApp->installEventFilter(this); }
    ~AlertWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* alert = qobject_cast<ulvex::ui::Alert*>(o)) shown.push_back(alert->informativeText().toStdString());
        return false;
    }
    std::vector<std::string> shown;
};

// A root prepared as a person's machine: the Dock with the tools app twice among other tiles, the
// suite's preferences in the user's and the computer's domain.
struct Machine {
    explicit Machine(const std::string& root, bool install = true) : root(root) {
        machineFolders(root);
        defaults::updateDomain(kPrefs, defaults::Domain::Local, [](ulvex::plist::Dict& d) { d["langId"] = "2052"; });
        before = listing(root);
        if (install) ulvex::test::installBuild(root);
        installed = listing(root);
        dockWith({appTile(std::string("file://") + kTools + "/"), spacerTile(),
                  appTile("file:///Applications/Other.app/"), tileWithoutUrl(),
                  appTile("file://" + root + kTools + "/")});
        defaults::updateDomain(kPrefs, defaults::Domain::User, [](ulvex::plist::Dict& d) { d["langId"] = "1033"; });
        localPrefs = readFile(defaults::domainPath(kPrefs, defaults::Domain::Local));
        ::stat(defaults::domainPath(kPrefs, defaults::Domain::Local).c_str(), &localStat);
        restarts = uninstaller::dockRestarts();
    }
    void dockWith(ulvex::plist::Array tiles) {
        defaults::updateDomain("com.apple.dock", defaults::Domain::User, [&](ulvex::plist::Dict& d) {
            d["persistent-apps"] = std::move(tiles);
            d["tilesize"] = 48;
        });
    }
    // The computer's copy is the uninstaller's to leave alone: same bytes, same file.
    void expectLocalPrefsUntouched() const {
        const std::string path = defaults::domainPath(kPrefs, defaults::Domain::Local);
        struct stat now{};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        EXPECT_EQ(readFile(path), localPrefs);
        EXPECT_EQ(now.st_ino, localStat.st_ino);
        EXPECT_EQ(now.st_mtim.tv_nsec, localStat.st_mtim.tv_nsec);
    }
    void expectToolsTilesGone() const {
        EXPECT_EQ(dockUrls(), (std::vector<std::string>{"", "file:///Applications/Other.app/", ""}));
        EXPECT_EQ(*defaults::readDomain("com.apple.dock")->at("tilesize").asInt(), 48);
        EXPECT_EQ(uninstaller::dockRestarts(), restarts + 1);
    }
    std::string root;
    std::set<std::string> before, installed;
    std::string localPrefs;
    struct stat localStat{};
    unsigned restarts = 0;
};

// Shows the window with the script's steps and returns when it closed.
void runWindow(uninstaller::AppDelegate& app, ulvex::ui::driver::Script& script) {
    app.awakeFromNib();
    script.start();
    app.run();
    EXPECT_TRUE(script.finished()) << script.error();
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_FALSE(app.window()->isVisible());
}

bool userPrefsExist() {
    struct stat st{};
    return ::lstat(defaults::domainPath(kPrefs).c_str(), &st) == 0;
}

TEST(UninstallWindow, CancelQuitsAndChangesNothing) {
    ulvex::test::TestRoot root;
    Machine machine(root.path(), false);
    const std::string dock = readFile(defaults::domainPath("com.apple.dock"));
    ulvex::admin::RecordingAdminRunner runner;
    uninstaller::AppDelegate app(runner);
    ulvex::ui::driver::Script script;
    script.dialog("MainWindow").then([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle().toStdString(), uninstaller::localizedString("Uninstall_btn_tool"));
    }).click("cancel_");
    runWindow(app, script);

    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(listing(root.path()), machine.installed);
    EXPECT_EQ(readFile(defaults::domainPath("com.apple.dock")), dock);
    EXPECT_TRUE(userPrefsExist());
    EXPECT_FALSE(std::filesystem::exists(defaults::domainPath("com.apple.Safari")));
    EXPECT_EQ(uninstaller::dockRestarts(), machine.restarts);
    machine.expectLocalPrefsUntouched();
}

TEST(UninstallWindow, UninstallRemovesTheInstalledSuite) {
    // The stack's monitor runs under the root, holding its lock; the custom-identifier table is the
    // installation's, so the stack writes none.
    ulvex::test::StackOptions options;
    options.install = false;
    options.customIds = {};
    ulvex::test::Stack stack(options);
    Machine machine(stack.root().path());
    ASSERT_GT(machine.installed.size(), machine.before.size() + 20);
    FakePkexec pkexec;
    AlertWatch alerts;
    uninstaller::AppDelegate app;  // the system's runner, through the stand-in pkexec
    ulvex::ui::driver::Script script;
    script.dialog("MainWindow").click("uninstall_").dialog("alert").click("alertButton1000");
    runWindow(app, script);

    EXPECT_EQ(pkexec.lastArguments(), "/bin/sh\n" + scriptUnder(stack.root().path()) + "\n");
    EXPECT_EQ(alerts.shown, std::vector<std::string>{uninstaller::localizedString("Uninstall_Success")});
    EXPECT_NE(stack.monitor().waitExit(5000), -1) << "the monitor still runs";
    EXPECT_EQ(listing(stack.root().path()), machine.before);
    machine.expectToolsTilesGone();
    EXPECT_FALSE(userPrefsExist());
    EXPECT_EQ(*defaults::readDomain("com.apple.Safari")->at("WebKitDisablePluginProcessMessageTimeout").asBool(), false);
    machine.expectLocalPrefsUntouched();
}

TEST(UninstallWindow, DismissedPromptShowsNoAlertAndLeavesTheSuite) {
    ulvex::test::TestRoot root;
    Machine machine(root.path());
    ulvex::admin::RecordingAdminRunner runner;
    runner.result = {AdminResult::Dismissed, 126};
    AlertWatch alerts;
    uninstaller::AppDelegate app(runner);
    ulvex::ui::driver::Script script;
    script.dialog("MainWindow").click("uninstall_");
    runWindow(app, script);

    EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{{"/bin/sh", scriptUnder(root.path())}}));
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(listing(root.path()), machine.installed);
    machine.expectToolsTilesGone();
    EXPECT_FALSE(userPrefsExist());
    machine.expectLocalPrefsUntouched();
}

// Any other outcome than success or a dismissed prompt is a failure, told as one.
TEST(UninstallWindow, FailedPromptOrScriptIsReportedAsAFailure) {
    const AdminResult cases[] = {{AdminResult::NotAuthorised, 127}, {AdminResult::NotStarted, 0}, {AdminResult::Exited, 1}};
    for (const AdminResult& result : cases) {
        SCOPED_TRACE(result.kind);
        ulvex::test::TestRoot root;
        Machine machine(root.path(), false);
        ulvex::admin::RecordingAdminRunner runner;
        runner.result = result;
        AlertWatch alerts;
        uninstaller::AppDelegate app(runner);
        ulvex::ui::driver::Script script;
        script.dialog("MainWindow").click("uninstall_").dialog("alert").click("alertButton1000");
        runWindow(app, script);
        EXPECT_EQ(alerts.shown, std::vector<std::string>{uninstaller::localizedString("Uninstall_Failed")});
        machine.expectToolsTilesGone();
    }
}

TEST(UninstallWindow, ScriptThatFailsIsReportedAsAFailure) {
    ulvex::test::TestRoot root;
    Machine machine(root.path());
    // A name the suite installed now holds a folder that is not the suite's: the script fails.
    const std::string strings = root.at("/Library/Frameworks/J6Language_VARNO.framework/Resources/en.lproj/Localizable.strings");
    ASSERT_EQ(::unlink(strings.c_str()), 0);
    writeFile(strings + "/theirs.txt", "x");
    // The user's preferences file is a link: the link goes, what it names stays.
    writeFile(root.at("/elsewhere.plist"), "not the suite's");
    ASSERT_EQ(::unlink(defaults::domainPath(kPrefs).c_str()), 0);
    ASSERT_EQ(::symlink(root.at("/elsewhere.plist").c_str(), defaults::domainPath(kPrefs).c_str()), 0);
    FakePkexec pkexec;
    AlertWatch alerts;
    uninstaller::AppDelegate app;
    ulvex::ui::driver::Script script;
    script.dialog("MainWindow").click("uninstall_").dialog("alert").click("alertButton1000");
    runWindow(app, script);

    EXPECT_EQ(alerts.shown, std::vector<std::string>{uninstaller::localizedString("Uninstall_Failed")});
    EXPECT_FALSE(userPrefsExist());
    EXPECT_EQ(readFile(root.at("/elsewhere.plist")), "not the suite's");
}

// A runner that answers only when the test says so.
struct HeldRunner : ulvex::admin::IAdminRunner {
    void Run(const std::string&, const std::vector<std::string>&, Completion done) override { held = std::move(done); }
    Completion held;
};

// Closing the window while the script runs would drop the steps after it: the window stays.
TEST(UninstallWindow, WindowStaysWhileTheScriptRuns) {
    ulvex::test::TestRoot root;
    Machine machine(root.path(), false);
    HeldRunner runner;
    uninstaller::AppDelegate app(runner);
    ulvex::ui::driver::Script script;
    script.dialog("MainWindow").click("uninstall_").waitUntil([&] { return bool(runner.held); }).then([&](QWidget* w) {
        w->close();
        EXPECT_TRUE(w->isVisible());
        runner.held(AdminResult{AdminResult::Dismissed, 126});
    });
    runWindow(app, script);
    machine.expectToolsTilesGone();
}

TEST(UninstallWindow, DockWithoutTheToolsAppIsNotWritten) {
    ulvex::test::TestRoot root;
    Machine machine(root.path(), false);
    machine.dockWith({spacerTile(), appTile("file:///Applications/Other.app/")});
    const std::string path = defaults::domainPath("com.apple.dock");
    struct stat before{};
    ::stat(path.c_str(), &before);
    const std::string dock = readFile(path);
    ulvex::admin::RecordingAdminRunner runner;
    runner.result = {AdminResult::Dismissed, 126};
    uninstaller::AppDelegate app(runner);
    ulvex::ui::driver::Script script;
    script.dialog("MainWindow").click("uninstall_");
    runWindow(app, script);

    struct stat after{};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(readFile(path), dock);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(uninstaller::dockRestarts(), machine.restarts);
}

// The installed program finds the layer from its own place and quits when its window closes.
TEST(UninstallProgram, InstalledProgramShowsItsWindowAndQuitsOnCancel) {
    ulvex::test::TestRoot root;
    Machine machine(root.path());
    writeFile(root.at("/tmp/answers"), "dialog MainWindow\nclick cancel_\n");
    ::setenv("ULVEX_UI_ANSWER_SCRIPT", root.at("/tmp/answers").c_str(), 1);
    const std::string program = root.at("/Applications/VARNOUKeyUninstall-HVR.app/Contents/MacOS/VARNOUKeyUninstall-HVR");
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = ulvex::test::spawnTied(program.c_str(), argv);
    ::unsetenv("ULVEX_UI_ANSWER_SCRIPT");
    ASSERT_GT(pid, 0);
    int status = -1;
    EXPECT_TRUE(ulvex::test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(listing(root.path()), machine.installed);
    EXPECT_TRUE(userPrefsExist());
}

}  // namespace
