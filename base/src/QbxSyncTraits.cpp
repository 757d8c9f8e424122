/*
 * Named semaphores built on System V semaphore sets, with a name mapped to a key. Creation has a
 * race to settle: the set exists before it has its value, so a process that finds it existing
 * watches for a first operation before using it. Failures of semget, semctl SETVAL and semop go to
 * the general trace category.
 */
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

#include "QbxException.h"
#include "QbxSync.h"
#include "QbxTrace.h"

namespace QBX {

namespace {

// On Linux the program has to define the type of semctl's fourth argument itself.
union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Sets semaphore 0 only. SETVAL leaves sem_otime at 0, so the set counts as initialised only after
// a first semop.
void SetInitialValue(int id, int initial) {
    SemArg arg;
    arg.val = initial;
    if (::semctl(id, 0, SETVAL, arg) != 0) QBX_TRACE(qbxTraceGeneral, 3, "semctl 0x%x\n", errno);
}

// Has any semaphore operation happened on the set? False also when its status cannot be read.
bool Initialised(int id, bool* readable) {
    struct semid_ds ds;
    SemArg arg;
    arg.buf = &ds;
    *readable = ::semctl(id, 0, IPC_STAT, arg) == 0;
    return *readable && ds.sem_otime != 0;
}

}  // namespace

// Bitwise CRC, lowest bit first, starting from 0; a null and an empty name both give 0.
uint16_t SyncTraits<char>::CalcCRC16(const char* name) {
    uint16_t crc = 0;
    if (!name) return crc;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        unsigned char byte = *p;
        for (int bit = 0; bit < 8; bit++) {
            if ((crc ^ byte) & 1)
                crc = static_cast<uint16_t>((crc >> 1) ^ 0xA001);
            else
                crc = static_cast<uint16_t>(crc >> 1);
            byte = static_cast<unsigned char>(byte >> 1);
        }
    }
    return crc;
}

int SyncTraits<char>::SCreateSemaphore(void*, int initial, int count, const char* name) {
    const key_t key = static_cast<key_t>(GetSemaphoreKey(name));
    // IPC_EXCL lets exactly one process succeed here, and that one sets the value.
    int id = ::semget(key, count, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        SetInitialValue(id, initial);
        return id;
    }
    if (errno != EEXIST) {
        QBX_TRACE(qbxTraceGeneral, 3, "semget 0x%x\n", errno);
        return -1;
    }
    id = ::semget(key, count, IPC_CREAT | 0666);
    if (id < 0) {
        QBX_TRACE(qbxTraceGeneral, 3, "semget 0x%x\n", errno);
        return -1;
    }
    // Another process created the set: wait for its first operation, which shows that it set the
    // value. A creator that died before that leaves the set to be initialised here.
    for (int tries = 0; tries < 3; tries++) {
        bool readable = false;
        if (Initialised(id, &readable)) return id;
        if (!readable) break;
        ::sleep(1);
    }
    SetInitialValue(id, initial);
    return id;
}

// Without IPC_CREAT a missing set is an error, and a count of 0 accepts a set of any size.
int SyncTraits<char>::SOpenSemaphore(unsigned, int, const char* name) {
    int id = ::semget(static_cast<key_t>(GetSemaphoreKey(name)), 0, 0666);
    if (id < 0) QBX_TRACE(qbxTraceGeneral, 3, "semget 0x%x\n", errno);
    return id;
}

// Despite the name, the operation is added to the value: a negative one may block until the value
// is large enough, unless flags has IPC_NOWAIT.
uint32_t SyncTraits<char>::SetSemaphoreValue(int id, int operation, int flags) {
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = static_cast<short>(operation);
    op.sem_flg = static_cast<short>(flags);
    if (::semop(id, &op, 1) == 0) return 0;
    // Saved first, because tracing may change errno.
    const int err = errno;
    QBX_TRACE(qbxTraceGeneral, 3, "semop 0x%x\n", err);
    return QbxErrnoCode(err);
}

// Removes the set for every process; those blocked in semop wake with an error.
uint32_t CMutexT<char>::Destroy() {
    if (::semctl(m_id, 0, IPC_RMID) != 0) return QbxErrnoCode(errno);
    m_id = -1;
    return 0;
}

}  // namespace QBX
