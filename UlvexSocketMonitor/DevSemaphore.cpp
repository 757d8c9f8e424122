/*
 * Decides through a System V semaphore set with one member whether this process routes a key:
 * value 1 is free, 0 is taken. A claim makes the set or, depending on who created it, joins or
 * replaces an existing one; a release removes the set altogether. Both derive the set's key from
 * the name, so they must be given the same string.
 */
#include "DevSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstring>

#include "DevSockTrace.h"
#include "PeerPolicy.h"
#include "QbxSync.h"

namespace monitor {

namespace {

union SemArg {
    int val;
    struct semid_ds* buf;
};

key_t KeyOf(const std::string& semName) {
    return static_cast<key_t>(QBX::SyncTraits<char>::GetSemaphoreKey(semName.c_str()));
}

// The set's creator, or -1 when its status cannot be read.
long CreatorOf(int id) {
    struct semid_ds ds {};
    SemArg arg;
    arg.buf = &ds;
    return ::semctl(id, 0, IPC_STAT, arg) == 0 ? long(ds.sem_perm.cuid) : -1;
}

bool Take(int id) {
    struct sembuf op {};
    op.sem_op = -1;
    // IPC_NOWAIT makes a taken semaphore fail with EAGAIN, which the claim reads as another
    // monitor's hold, instead of blocking the calling thread.
    op.sem_flg = IPC_NOWAIT | SEM_UNDO;
    return ::semop(id, &op, 1) == 0;
}

}  // namespace

DevClaim ClaimDevSemaphore(const std::string& semName) {
    const key_t key = KeyOf(semName);
    // The second round is reached only after the first removed a set whose creator may not route;
    // meeting such a set twice ends in Failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) {
            SemArg arg;
            arg.val = 1;
            if (::semctl(id, 0, SETVAL, arg) != 0 || !Take(id)) return DevClaim::Failed;
            return DevClaim::Routed;
        }
        if (errno != EEXIST) return DevClaim::Failed;
        id = ::semget(key, 1, 0600);
        if (id < 0) return errno == EACCES ? DevClaim::OtherMonitor : DevClaim::Failed;
        const long creator = CreatorOf(id);
        if (creator < 0) return errno == EACCES ? DevClaim::OtherMonitor : DevClaim::Failed;
        if (MayRoute(static_cast<unsigned int>(creator))) {
            if (Take(id)) return DevClaim::Routed;
            return errno == EAGAIN ? DevClaim::OtherMonitor : DevClaim::Failed;
        }
        QBX_TRACE(g_DevSockTrace, 3, "device semaphore %s made by untrusted uid %ld: made again\n", semName.c_str(),
                  creator);
        if (::semctl(id, 0, IPC_RMID) != 0) return DevClaim::Failed;
    }
    return DevClaim::Failed;
}

void ReleaseDevSemaphore(const std::string& semName) {
    // Zero members and no IPC_CREAT: this looks the set up without ever making one.
    const int id = ::semget(KeyOf(semName), 0, 0600);
    if (id < 0) return;
    const long creator = CreatorOf(id);
    if (creator >= 0 && MayRoute(static_cast<unsigned int>(creator))) ::semctl(id, 0, IPC_RMID);
}

}  // namespace monitor
