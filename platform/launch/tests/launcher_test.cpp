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
    ulvex::test::writeFile(program, "#!/bin/sh\necho \"$0\" > '" + marker + "'\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
}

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
    const std::string inner = bundle + "/Contents/MacOS/a $(touch pwned) b";
    writeRecorder(inner, marker);
    ASSERT_TRUE(SystemLauncher().OpenApplication(bundle));
    EXPECT_EQ(waitFor(marker), inner + "\n");
    EXPECT_NE(access("pwned", F_OK), 0);

    unlink(marker.c_str());
    const std::string plain = root.at("/Applications/Plain.app");
    writeRecorder(plain, marker);
    ASSERT_TRUE(SystemLauncher().OpenApplication(plain));
    EXPECT_EQ(waitFor(marker), plain + "\n");

    EXPECT_FALSE(SystemLauncher().OpenApplication(root.at("/Applications/Missing.app")));
    EXPECT_EQ(ulvex::launch::SystemBrowserProbe().SignInPageShown("x", "y"), ulvex::launch::ProbeResult::CouldNotRun);
}

}  // namespace
