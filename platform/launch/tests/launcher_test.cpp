// The platform launcher starts exactly the program it is given, with no shell in between.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestRoot.h"
#include "platform/Launcher.h"

using ulvex::launch::SystemLauncher;

namespace {

// Writes a program that records its own path into marker.
void writeRecorder(const std::string& program, const std::string& marker) {
    // The shell sets $0 to the path it was started with, so the marker shows exactly which path
    // reached the system.
    ulvex::test::writeFile(program, "#!/bin/sh\necho \"$0\" > '" + marker + "'\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
}

// OpenApplication returns before the program has done its work, so the marker is polled for up to
// 500 x 10 ms = 5 seconds. It waits for content and not for the file, because the shell creates
// the file empty before echo writes to it. Gives "" when nothing came.
std::string waitFor(const std::string& path) {
    for (int i = 0; i < 500 && ulvex::test::readFile(path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ulvex::test::readFile(path);
}

TEST(Launcher, BundleAndPlainProgramsStartWithoutAShell) {
    ulvex::test::TestRoot root;
    const std::string marker = root.at("/tmp/started");
    // A name that a shell would expand.
    const std::string bundle = root.at("/Applications/a $(touch pwned) b.app");
    // The inner program must bear the bundle's name without ".app", or the launcher would not find
    // it.
    const std::string inner = bundle + "/Contents/MacOS/a $(touch pwned) b";
    writeRecorder(inner, marker);
    ASSERT_TRUE(SystemLauncher().OpenApplication(bundle));
    EXPECT_EQ(waitFor(marker), inner + "\n");
    // A shell would have run the touch in the working directory, which the child shares with this
    // test.
    EXPECT_NE(access("pwned", F_OK), 0);

    // Without this the second wait would return at once with the first program's path.
    unlink(marker.c_str());
    const std::string plain = root.at("/Applications/Plain.app");
    writeRecorder(plain, marker);
    ASSERT_TRUE(SystemLauncher().OpenApplication(plain));
    EXPECT_EQ(waitFor(marker), plain + "\n");

    EXPECT_FALSE(SystemLauncher().OpenApplication(root.at("/Applications/Missing.app")));
    EXPECT_EQ(ulvex::launch::SystemBrowserProbe().SignInPageShown("x", "y"), ulvex::launch::ProbeResult::CouldNotRun);
}

}  // namespace

namespace {

// The rows cover text after the version, a name of two words, extra spaces with a second line to
// be ignored, numbers without a dot, and an empty answer. A null name marks an answer that must
// give no version.
TEST(BrowserVersion, NameAndVersionOfAnswers) {
    const struct {
        const char *answer, *name, *version;
    } cases[] = {
        {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n", "Chromium", "156.0.8078.149"},
        {"Mozilla Firefox 115.6.0esr", "Mozilla Firefox", "115.6.0esr"},
        {"  Browser   2.0\nsecond line 3.1", "Browser", "2.0"},
        {"Browser 12 build 7", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto v = ulvex::launch::ParseBrowserVersion(c.answer);
        ASSERT_EQ(v.has_value(), c.name != nullptr) << c.answer;
        // The rows without a version end here, before their null name is compared.
        if (!v) continue;
        EXPECT_EQ(v->name, c.name);
        EXPECT_EQ(v->version, c.version);
    }
}

// The browser program is asked with --version; the setting stands in for its answer; a missing or
// silent browser has no version.
TEST(BrowserVersion, FromTheBrowserProgramOrTheSetting) {
    ulvex::test::TestRoot root;
    const std::string browser = root.at("/tmp/browser");
    // The script prints its line only when its first argument is --version, so a version in the
    // result proves that the argument was passed.
    ulvex::test::writeFile(browser, "#!/bin/sh\n[ \"$1\" = --version ] && echo \"Test Browser 7.1.2 built here\"\n");
    ASSERT_EQ(chmod(browser.c_str(), 0755), 0);
    setenv("ULVEX_LAUNCH_BROWSER", browser.c_str(), 1);
    auto v = ulvex::launch::InstalledBrowserVersion();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->name, "Test Browser");
    EXPECT_EQ(v->version, "7.1.2");

    // The browser script is still set, so "Other" shows that the setting wins over the program.
    setenv("ULVEX_BROWSER_VERSION", "Other 1.0", 1);
    v = ulvex::launch::InstalledBrowserVersion();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->name, "Other");
    // While this setting stands the program is never asked, so the cases below need it gone.
    unsetenv("ULVEX_BROWSER_VERSION");

    setenv("ULVEX_LAUNCH_BROWSER", root.at("/tmp/no-such-browser").c_str(), 1);
    EXPECT_FALSE(ulvex::launch::InstalledBrowserVersion().has_value());

    // A browser that never answers is given up on, not waited for.
    ulvex::test::writeFile(browser, "#!/bin/sh\nexec sleep 30\n");
    // With exec the sleep replaces the shell, so the process killed at the two-second limit is the
    // sleep itself and none is left behind.
    setenv("ULVEX_LAUNCH_BROWSER", browser.c_str(), 1);
    EXPECT_FALSE(ulvex::launch::InstalledBrowserVersion().has_value());
    unsetenv("ULVEX_LAUNCH_BROWSER");
}

}  // namespace
