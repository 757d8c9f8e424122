// The single-instance lock against another process: a holder is reported, a read lock lets the app
// run unlocked, links and other file types are refused, and a release never removes a file that is
// not the one it locked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "InstanceLock.h"
#include "TestRoot.h"

namespace {

using UlvexTools::InstanceLock;

// A forked child that runs hold() and then waits until the parent lets it end; the parent goes on
// once the child has done hold().
class Holder {
public:
    explicit Holder(const std::function<void()>& hold) {
        int ready[2], done[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(done), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(done[1]);  // so that the parent's close ends the wait below
            hold();
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            ::read(done[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        m_done = done[1];
    }
    ~Holder() {
        ::close(m_done);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_done = -1;
};

// A child holding an fcntl lock of this type over the whole file.
void fcntlLock(const std::string& path, short type) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(3);
}

struct LockTest : ::testing::Test {
    ulvex::test::TestRoot root;
    std::string path = UlvexTools::toolAppLockPath();
};

TEST_F(LockTest, PathFollowsTheRootAndTheBankCode) {
    EXPECT_EQ(path, root.at("/tmp/ToolApp_VARNO.lock"));
}

TEST_F(LockTest, HeldLockIsAPrivateFileRemovedAtRelease) {
    InstanceLock lock(path);
    ASSERT_EQ(lock.acquire(), InstanceLock::Outcome::Held);
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lock.release();
    EXPECT_FALSE(lock.held());
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "removed without a shell";
}

TEST_F(LockTest, AnotherInstanceIsReportedWithItsProcessId) {
    Holder other([&] {
        static InstanceLock lock(path);  // lives as long as the child
        if (lock.acquire() != InstanceLock::Outcome::Held) ::_exit(3);
    });
    InstanceLock lock(path);
    pid_t holder = 0;
    EXPECT_EQ(lock.acquire(&holder), InstanceLock::Outcome::Running);
    EXPECT_EQ(holder, other.pid());
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the running instance keeps its file";
}

TEST_F(LockTest, AReadLockElsewhereRunsWithoutTheLock) {
    Holder reader([&] { fcntlLock(path, F_RDLCK); });
    InstanceLock lock(path);
    EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::Unlocked);
    EXPECT_FALSE(lock.held());
}

TEST_F(LockTest, AFileLeftByACrashIsTakenNormally) {
    ulvex::test::writeFile(path, "");
    { Holder crashed([&] { fcntlLock(path, F_WRLCK); }); }  // its lock ended with it
    InstanceLock lock(path);
    EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::Held);
}

TEST_F(LockTest, LinksAndOtherFileTypesAreRefused) {
    const std::string target = root.at("/tmp/target");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    InstanceLock linked(path);
    EXPECT_EQ(linked.acquire(), InstanceLock::Outcome::Running);
    EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the link is not followed";
    ::unlink(path.c_str());

    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    InstanceLock fifo(path);
    EXPECT_EQ(fifo.acquire(), InstanceLock::Outcome::Running);
}

TEST_F(LockTest, ReleaseLeavesAFileThatIsNotTheOneItLocked) {
    InstanceLock lock(path);
    ASSERT_EQ(lock.acquire(), InstanceLock::Outcome::Held);
    // A newer instance's file now stands at the path.
    const std::string newer = root.at("/tmp/newer");
    ulvex::test::writeFile(newer, "newer");
    ASSERT_EQ(::rename(newer.c_str(), path.c_str()), 0);
    lock.release();
    EXPECT_EQ(ulvex::test::readFile(path), "newer");
}

}  // namespace
