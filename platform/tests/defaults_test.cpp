/*
 * Exercises the preference files and the file lock they depend on, against real files below a
 * TestRoot. The first test follows one key through writing, reading back and removal and checks
 * the file modes of both domains. The second sets threads against each other in one process, and
 * the last sets a child process against its parent, because fcntl locks separate processes but not
 * threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestRoot.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

using namespace ulvex;

TEST(UserDefaults, SuiteLivesInTheUsersPreferencesWithMode0600) {
    test::TestRoot root;
    defaults::Suite suite("5TRN8PHY21.hvr.VARNO.SafariApp.shared");
    EXPECT_EQ(suite.path(), paths::home() + "/Library/Preferences/5TRN8PHY21.hvr.VARNO.SafariApp.shared.plist");
    // No file exists yet, so this is the missing-domain path and not merely a missing key.
    EXPECT_FALSE(suite.objectForKey("k").has_value());
    plist::Dict request;
    request["param"] = "{\"func\":\"isExtensionOK\"}";
    ASSERT_TRUE(suite.setObject("k", request));
    struct stat st{};
    ASSERT_EQ(::stat(suite.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A new Suite object with the same name has to find the value in the file, not in the first
    // object.
    auto back = defaults::Suite("5TRN8PHY21.hvr.VARNO.SafariApp.shared").objectForKey("k");
    ASSERT_TRUE(back && back->asDict());
    EXPECT_EQ(*back->asDict()->at("param").asString(), "{\"func\":\"isExtensionOK\"}");
    ASSERT_TRUE(suite.removeObjectForKey("k"));
    EXPECT_FALSE(suite.objectForKey("k").has_value());

    // The system-wide domain is written below the test root, where no administrator rights are
    // needed; its file is readable by all, unlike the user's.
    ASSERT_TRUE(defaults::updateDomain("other", defaults::Domain::Local, [](plist::Dict& d) { d["a"] = 1; }));
    ASSERT_EQ(::stat(root.at("/Library/Preferences/other.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_TRUE(defaults::removeDomain("other", defaults::Domain::Local));
    EXPECT_FALSE(defaults::readDomain("other", defaults::Domain::Local).has_value());
}

// Of many threads taking the same key, exactly one gets it; writers of other keys lose nothing.
TEST(UserDefaults, TakeHandsAValueToOneReaderOnly) {
    test::TestRoot root;
    defaults::Suite suite("s");
    ASSERT_TRUE(suite.setObject("once", "value"));
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Eight threads ask for the same key while others rewrite the same file, so both the
            // take and the plain writes compete for one lock.
            if (defaults::Suite("s").takeObjectForKey("once")) ++got;
            defaults::Suite("s").setObject("k" + std::to_string(i), i);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(got.load(), 1);
    // k0 to k7 make 8 keys. Fewer would mean that a writer had overwritten another's key, and 9
    // that a stale copy had brought "once" back.
    EXPECT_EQ(defaults::readDomain("s")->size(), 8u);
}

TEST(FileLock, SecondHolderIsRefusedAndLinksAreNotFollowed) {
    test::TestRoot root;
    const std::string path = root.at("/tmp/app.lock");
    {
        // Held until the end of this block, so the child below meets a taken lock.
        FileLock first(path, FileLock::Wait::DontWait);
        ASSERT_TRUE(first.held());
        // fcntl locks are per process: ask from a child, as a second instance would.
        const pid_t child = ::fork();
        // The child answers through its exit status: 0 when refused, 1 when it got the lock. _exit
        // skips the exit handlers and stream flushing it inherited from the test process.
        if (child == 0) _exit(FileLock(path, FileLock::Wait::DontWait).held() ? 1 : 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got the lock";
    }
    EXPECT_TRUE(FileLock(path, FileLock::Wait::DontWait).held()) << "free again once released";

    const std::string target = root.at("/tmp/target"), link = root.at("/tmp/link.lock");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Nobody holds this lock, so the refusal comes from the link and not from another holder.
    EXPECT_FALSE(FileLock(link, FileLock::Wait::Block).held());
    // The target did not exist before, so its absence shows that opening the lock did not create
    // it through the link.
    EXPECT_NE(::access(target.c_str(), F_OK), 0) << "nothing created through the link";
}
