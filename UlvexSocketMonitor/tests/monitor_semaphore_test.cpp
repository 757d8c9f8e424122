// The per-device semaphore: which monitor routes a key, and a set planted by another user.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <string>

#include "DevSemaphore.h"
#include "OtherUser.h"
#include "QbxSync.h"

namespace {

struct DevSemaphore : ::testing::Test {
    // A name of this test process alone, so that parallel runs never share a set.
    std::string name = "/tmp/.semtest-" + std::to_string(::getpid()) + ".sem";
    key_t key = static_cast<key_t>(QBX::SyncTraits<char>::GetSemaphoreKey(name.c_str()));
    void TearDown() override { monitor::ReleaseDevSemaphore(name); }
    struct semid_ds stat() {
        struct semid_ds ds {};
        const int id = ::semget(key, 0, 0);
        ::semctl(id, 0, IPC_STAT, &ds);
        return ds;
    }
};

TEST_F(DevSemaphore, OneMonitorRoutesAndTheSetIsPrivate) {
    ASSERT_EQ(monitor::ClaimDevSemaphore(name), monitor::DevClaim::Routed);
    EXPECT_EQ(stat().sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(monitor::ClaimDevSemaphore(name), monitor::DevClaim::OtherMonitor);  // value 0 now
    monitor::ReleaseDevSemaphore(name);
    EXPECT_EQ(::semget(key, 0, 0), -1);
}

TEST_F(DevSemaphore, ASetPlantedByAnotherUserIsMadeAgain) {
    // Another user makes the set first, open to all and at 0, as if a monitor routed the key.
    ASSERT_EQ(ulvex::test::runAsNobody([&] { return ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 11; }), 0);
    ASSERT_EQ(stat().sem_perm.cuid, ulvex::test::kNobody);
    EXPECT_EQ(monitor::ClaimDevSemaphore(name), monitor::DevClaim::Routed);
    EXPECT_EQ(stat().sem_perm.cuid, ::geteuid());
    EXPECT_EQ(stat().sem_perm.mode & 0777, 0600u);
}

}  // namespace
