// The lock-file probe against locks held by another process (fcntl locks never conflict inside one).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FileLock.h"
#include "QbxException.h"
#include "TestRoot.h"

namespace {

// The zeroed start and length make the lock cover the whole file, however long it grows. F_SETLK
// does not wait: a conflicting lock gives false at once.
bool SetLock(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// A child that holds a lock of the given type on path until the parent closes its pipe.
class LockHolder {
public:
    // Two pipes keep the processes in step. The child writes 'y' or 'n' after trying the lock, and
    // the parent blocks on that byte, so locked() is settled when the constructor returns.
    LockHolder(const std::string& path, short type) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The child takes the lock itself because fcntl locks are not inherited through fork.
            // O_RDWR permits both a read and a write lock.
            int fd = ::open(path.c_str(), O_RDWR);
            char ok = (fd >= 0 && SetLock(fd, type)) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 'n';
        m_locked = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    // Closing the last write end makes the child's read return, and its exit drops the lock.
    // Waiting for it guarantees that the lock is gone when the destructor returns, which the next
    // holder and the final check rely on.
    ~LockHolder() {
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = root.at("/tmp/probe.lock");
        ulvex::test::writeFile(path, "x");
        fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }
    ulvex::test::TestRoot root;
    std::string path;
    int fd = -1;
};

}  // namespace

TEST_F(FileLockTest, FreeFileAndOwnLockReportNothing) {
    // The -7 is a marker: it must survive, as the probe writes the pid only when it finds a
    // conflict.
    int pid = -7;
    EXPECT_EQ(FL::CFileLock::Lock_Get(fd, &pid), 0);
    EXPECT_EQ(pid, -7);
    ASSERT_TRUE(SetLock(fd, F_WRLCK));  // this process's own lock never conflicts with itself
    EXPECT_EQ(FL::CFileLock::Lock_Get(fd, &pid), 0);
    EXPECT_EQ(pid, -7);
}

TEST_F(FileLockTest, LocksOfAnotherProcessNameItsPid) {
    // A foreign write lock is reported as 3 and a foreign read lock as 4.
    struct Case {
        short type;
        int expected;
    } cases[] = {{F_WRLCK, 3}, {F_RDLCK, 4}};
    for (const Case& c : cases) {
        LockHolder holder(path, c.type);
        ASSERT_TRUE(holder.locked());
        int pid = 0;
        EXPECT_EQ(FL::CFileLock::Lock_Get(fd, &pid), c.expected);
        EXPECT_EQ(pid, holder.pid());
    }
    int pid = -7;
    EXPECT_EQ(FL::CFileLock::Lock_Get(fd, &pid), 0);  // the holders have ended
}

TEST(FileLock, ClosedDescriptorIsAnErrnoCode) {
    int pid = 0;
    // The result is compared as an unsigned 32-bit code, hence the cast.
    EXPECT_EQ(static_cast<uint32_t>(FL::CFileLock::Lock_Get(-1, &pid)), QBX::QbxErrnoCode(EBADF));
}
