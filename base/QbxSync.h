// Locks of the base library: the mutex wrapper, the global lock of smart-object counts, and
// System V semaphore sets named by text.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "QbxApi.h"

namespace QBX {

// One non-recursive POSIX mutex with default attributes.
class CCriticalSection {
public:
    // Throws CQbxException(errno | 0x80000000) when the mutex cannot be created.
    CCriticalSection();
    // Constant-initialised form for process-wide locks: usable before any static constructor runs.
    struct StaticInit {};
    constexpr explicit CCriticalSection(StaticInit) : m_mutex(PTHREAD_MUTEX_INITIALIZER) {}
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Lock() { ::pthread_mutex_lock(&m_mutex); }
    void Unlock() { ::pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

// The global lock: guards smart-object reference counts only, held for one change, never nested.
extern QBX_API CCriticalSection g_csTheadSafe;
QBX_API void QbxTheadSafe_Enter();
QBX_API void QbxTheadSafe_Leave();

template <class T>
struct SyncTraits;

// Semaphore sets keyed 0x17800000 + CRC-16/ARC of a name. Errors are traced at level 3 on the
// general category.
template <>
struct SyncTraits<char> {
    // CRC-16/ARC (reflected 0xA001, initial 0) of the name's bytes; 0 for an empty or null name.
    static uint16_t CalcCRC16(const char* name);
    static int GetSemaphoreKey(const char* name) { return static_cast<int>(0x17800000u + CalcCRC16(name)); }

    // The identifier of the set of count semaphores under name's key, created with semaphore 0 at
    // initial when it is new; a set that exists is joined once its creator has initialised it (or
    // after about three seconds, then initialised here). -1 on failure.
    static int SCreateSemaphore(void* attributes, int initial, int count, const char* name);
    // The identifier of the existing set of name, or -1.
    static int SOpenSemaphore(unsigned access, int inherit, const char* name);
    // One operation on semaphore 0 (negative takes, positive gives back) with flags such as
    // IPC_NOWAIT | SEM_UNDO. 0, or errno | 0x80000000.
    static uint32_t SetSemaphoreValue(int id, int operation, int flags);
};

template <class T>
class CMutexT;

// Holds a semaphore-set identifier; Destroy removes the set from the system.
template <>
class CMutexT<char> {
public:
    explicit CMutexT(int id = -1) : m_id(id) {}
    int GetId() const { return m_id; }
    // 0, or errno | 0x80000000.
    uint32_t Destroy();

private:
    int m_id;
};

}  // namespace QBX
