// The installed uninstall script on its own: it finds the root from its own place and refuses any
// other, deletes what the installation laid out and the suite's folders left empty, and keeps what
// the suite did not install, including what an installed name was turned into a link to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TestRoot.h"
#include "UninstallFixture.h"

namespace {

using namespace uninstaller::test;
using ulvex::test::readFile;
using ulvex::test::writeFile;

struct UninstallScript : ::testing::Test {
    void SetUp() override {
        machineFolders(root.path());
        before = listing(root.path());
        ulvex::test::installBuild(root.path());
    }
    ulvex::test::TestRoot root;
    std::set<std::string> before;
};

TEST_F(UninstallScript, RemovesExactlyWhatWasInstalled) {
    ASSERT_GT(listing(root.path()).size(), before.size() + 20);
    EXPECT_EQ(runScript(scriptUnder(root.path())), 0);
    EXPECT_EQ(listing(root.path()), before);
}

TEST_F(UninstallScript, KeepsWhatTheSuiteDidNotInstall) {
    const std::string framework = "Library/Frameworks/J6Language_VARNO.framework";
    writeFile(root.at("/" + framework + "/Resources/notes.txt"), "mine");
    // An installed library turned into a link: the link goes, what it points to stays.
    const std::string token = root.at("/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor/libJ6Token_VARNO.so");
    writeFile(root.at("/keep.bin"), "kept");
    ASSERT_EQ(::unlink(token.c_str()), 0);
    ASSERT_EQ(::symlink(root.at("/keep.bin").c_str(), token.c_str()), 0);

    EXPECT_EQ(runScript(scriptUnder(root.path())), 0);
    std::set<std::string> expected = before;
    expected.insert({"keep.bin", framework, framework + "/Resources", framework + "/Resources/notes.txt"});
    EXPECT_EQ(listing(root.path()), expected);
    EXPECT_EQ(readFile(root.at("/keep.bin")), "kept");
}

TEST_F(UninstallScript, RefusesToRunOutsideTheInstallFolder) {
    const std::string copy = root.at("/Library/Uninstall_VARNO.sh");
    std::filesystem::copy_file(scriptUnder(root.path()), copy);
    const auto installed = listing(root.path());
    EXPECT_EQ(runScript(copy), 2);
    EXPECT_EQ(listing(root.path()), installed);
}

TEST_F(UninstallScript, FailsWhenAFileCannotBeRemoved) {
    // An installed file's name now holds a folder of someone else's: rm refuses it.
    const std::string strings = root.at("/Library/Frameworks/J6Language_VARNO.framework/Resources/en.lproj/Localizable.strings");
    ASSERT_EQ(::unlink(strings.c_str()), 0);
    writeFile(strings + "/theirs.txt", "x");
    EXPECT_EQ(runScript(scriptUnder(root.path())), 1);
    EXPECT_EQ(readFile(strings + "/theirs.txt"), "x");
    // Everything else went all the same.
    EXPECT_FALSE(std::filesystem::exists(root.at("/Library/Application Support/Halvinor")));
}

}  // namespace
