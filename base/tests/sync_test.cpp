// Locks, threads and System V semaphores named by text (across processes).
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "QbxException.h"
#include "QbxSync.h"
#include "QbxThread.h"

using namespace QBX;
typedef SyncTraits<char> Sem;

namespace {

union SemArg {
    int val;
    struct semid_ds* buf;
};

int SemValue(int id) { return ::semctl(id, 0, GETVAL); }

// Runs body in a child process; returns its exit status (or -1 when it did not exit).
template <class F>
int InChild(F body) {
    // Empties the stdio buffers first, or the child would inherit a copy of pending text and could
    // write it a second time.
    fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    // The order matters: waitpid must not run after a failed fork, and status means something only
    // once waitpid has returned pid. A child killed by a signal gives -1, which no exit status (0
    // to 255) can equal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Semaphore keys are machine-wide: every test takes names unique to this process whose keys are
// free right now, and removes its sets afterwards.
class SemaphoreTest : public ::testing::Test {
protected:
    // Probes with semget, which creates nothing without IPC_CREAT. Keys differ by a 16-bit CRC, so
    // two names can collide; ENOENT shows that a key is free, and other results move on to the
    // next n. The set has to be created before a second call, since n starts at 0 again and would
    // find the same free name.
    std::string FreshName() {
        for (int n = 0;; n++) {
            std::string name = "/tmp/.qbx-sync-test-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".sem";
            if (::semget(Sem::GetSemaphoreKey(name.c_str()), 0, 0) < 0 && errno == ENOENT) {
                names.push_back(name);
                return name;
            }
        }
    }
    void TearDown() override {
        for (const std::string& name : names) {
            int id = ::semget(Sem::GetSemaphoreKey(name.c_str()), 0, 0);
            if (id >= 0) ::semctl(id, 0, IPC_RMID);
        }
    }
    std::vector<std::string> names;
};

}  // namespace

TEST(SyncTraits, Crc16ArcAndKeys) {
    struct Case {
        const char* name;
        uint16_t crc;
    } cases[] = {
        {"123456789", 0xBB3D},  // the published check value of CRC-16/ARC
        {"", 0},
        {nullptr, 0},
        {"A", 0x30C0},
    };
    for (const Case& c : cases) EXPECT_EQ(Sem::CalcCRC16(c.name), c.crc) << (c.name ? c.name : "(null)");
    // The key is 0x17800000 plus the CRC: 0xBB3D gives 0x1780BB3D, and the empty name with CRC 0
    // gives the bare base.
    EXPECT_EQ(static_cast<uint32_t>(Sem::GetSemaphoreKey("123456789")), 0x1780BB3Du);
    EXPECT_EQ(static_cast<uint32_t>(Sem::GetSemaphoreKey("")), 0x17800000u);
}

TEST_F(SemaphoreTest, CreateOpenTakeAndDestroy) {
    const std::string name = FreshName();
    int id = Sem::SCreateSemaphore(nullptr, 1, 1, name.c_str());
    ASSERT_GE(id, 0);
    struct semid_ds ds;
    SemArg arg;
    arg.buf = &ds;
    ASSERT_EQ(::semctl(id, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(static_cast<uint32_t>(ds.sem_perm.__key), 0x17800000u + Sem::CalcCRC16(name.c_str()));
    // The umask does not apply to System V IPC objects, so the mode arrives as 0666 whatever the
    // process has set.
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_EQ(Sem::SOpenSemaphore(0, 0, name.c_str()), id);

    EXPECT_EQ(Sem::SetSemaphoreValue(id, -1, IPC_NOWAIT | SEM_UNDO), 0u);
    EXPECT_EQ(SemValue(id), 0);
    ::testing::internal::CaptureStdout();
    // The value is 0 and cannot go below it. IPC_NOWAIT turns the sleep that would follow into
    // EAGAIN, which comes back as a code and is traced as well.
    EXPECT_EQ(Sem::SetSemaphoreValue(id, -1, IPC_NOWAIT | SEM_UNDO), QbxErrnoCode(EAGAIN));
    std::string traced = ::testing::internal::GetCapturedStdout();
    char expected[32];
    std::snprintf(expected, sizeof expected, "semop 0x%x\n", EAGAIN);
    EXPECT_EQ(traced.find("[TraceGeneral][Level:3][QbxSyncTraits.cpp("), 0u) << traced;
    EXPECT_NE(traced.find(std::string(")]") + expected), std::string::npos) << traced;
    // Giving back with SEM_UNDO too cancels the adjustment recorded by the take (+1 and -1 make
    // 0), so the end of this process changes nothing.
    EXPECT_EQ(Sem::SetSemaphoreValue(id, 1, SEM_UNDO), 0u);
    EXPECT_EQ(SemValue(id), 1);

    CMutexT<char> mutex(id);
    EXPECT_EQ(mutex.Destroy(), 0u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Sem::SOpenSemaphore(0, 0, name.c_str()), -1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("semget 0x"), std::string::npos);
    EXPECT_EQ(CMutexT<char>(id).Destroy(), QbxErrnoCode(EINVAL));
}

TEST_F(SemaphoreTest, SecondProcessJoinsWithoutResettingATakenSemaphore) {
    const std::string name = FreshName();
    int id = Sem::SCreateSemaphore(nullptr, 1, 1, name.c_str());
    ASSERT_GE(id, 0);
    ASSERT_EQ(Sem::SetSemaphoreValue(id, -1, IPC_NOWAIT | SEM_UNDO), 0u);  // this process takes it

    // The other process joins at once (an operation has happened), finds it taken and cannot take it.
    int child = InChild([&] {
        // The child tells by number which check failed, because a gtest failure recorded in its
        // own memory would be lost to the parent.
        auto start = std::chrono::steady_clock::now();
        int joined = Sem::SCreateSemaphore(nullptr, 1, 1, name.c_str());
        if (joined != id) return 1;
        // 900 ms lies well under the two seconds that a set without an operation costs in a later
        // test, so a needless wait shows up as 2.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(900)) return 2;
        if (SemValue(joined) != 0) return 3;
        if (Sem::SetSemaphoreValue(joined, -1, IPC_NOWAIT | SEM_UNDO) != QbxErrnoCode(EAGAIN)) return 4;
        return 0;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(SemValue(id), 0);
    EXPECT_EQ(Sem::SetSemaphoreValue(id, 1, SEM_UNDO), 0u);
    EXPECT_EQ(SemValue(id), 1);
}

TEST_F(SemaphoreTest, UndoGivesBackWhatAnEndedProcessTook) {
    const std::string name = FreshName();
    int id = Sem::SCreateSemaphore(nullptr, 1, 1, name.c_str());
    ASSERT_GE(id, 0);
    // The child lowers the value from 1 to 0 and ends without giving it back; on its exit the
    // kernel adds the 1 again, which the parent then reads.
    int child = InChild([&] { return Sem::SetSemaphoreValue(id, -1, IPC_NOWAIT | SEM_UNDO) == 0 && SemValue(id) == 0 ? 0 : 1; });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(SemValue(id), 1);
}

TEST_F(SemaphoreTest, SetWhoseCreatorDiedUninitialisedIsInitialisedAfterTheWait) {
    const std::string name = FreshName();
    const key_t key = Sem::GetSemaphoreKey(name.c_str());
    // A creator that ends between creating the set and setting its value (value 0, no operation).
    ASSERT_EQ(InChild([&] { return ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1; }), 0);

    auto start = std::chrono::steady_clock::now();
    int id = Sem::SCreateSemaphore(nullptr, 1, 1, name.c_str());
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_GE(id, 0);
    // The lookup by key finds the same id, so the abandoned set was kept and given its value, not
    // replaced.
    EXPECT_EQ(id, ::semget(key, 0, 0));
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_GE(waited, std::chrono::seconds(2));
}

TEST(CriticalSection, ExcludesOtherThreads) {
    CCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; i++) {
                cs.Lock();
                // counter is a plain long, so without the lock two threads could read the same
                // value and lose an increment, and the sum would fall short of 4 * 100000.
                counter++;
                cs.Unlock();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 400000);
}

namespace {

class CountingThread : public CThread {
public:
    int OnRun() override {
        runs++;
        return 42;
    }
    std::atomic<int> runs{0};
};

class SpinningThread : public CThread {
public:
    int OnRun() override {
        started = true;
        for (;;) spins = spins + 1;  // no cancellation point: only asynchronous cancellation ends it
    }
    // Lets the test wait until the body has been entered, so that the cancel meets the loop and
    // not a thread still starting up.
    std::atomic<bool> started{false};
    volatile unsigned long spins = 0;
};

}  // namespace

TEST(Thread, RunsOnceAndReturnsTheBodysResult) {
    CountingThread thread;
    EXPECT_FALSE(thread.IsValid());
    ASSERT_EQ(thread.Start(0), 0u);
    EXPECT_TRUE(thread.IsValid());
    // A second start on the same object is refused with this code; runs staying at 1 shows that no
    // second body ran.
    EXPECT_EQ(thread.Start(0), 0x80000002u);
    void* result = nullptr;
    ASSERT_EQ(::pthread_join(thread.GetThreadId(), &result), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(result), 42);
    EXPECT_EQ(thread.runs.load(), 1);
}

TEST(Thread, CanBeCancelledAsynchronously) {
    SpinningThread thread;
    ASSERT_EQ(thread.Start(0), 0u);
    while (!thread.started) std::this_thread::yield();
    ASSERT_EQ(::pthread_cancel(thread.GetThreadId()), 0);
    void* result = nullptr;
    ASSERT_EQ(::pthread_join(thread.GetThreadId(), &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
}
