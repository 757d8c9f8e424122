// Threads of the base library: a POSIX thread whose body is the virtual OnRun.
#pragma once
#include <pthread.h>

#include <cstdint>


namespace QBX {

// The thread handle field: null until the thread is started.
class CHandle {
public:
    CHandle() : m_hHandle(nullptr) {}
    virtual ~CHandle() {}
    bool IsValid() const { return m_hHandle != nullptr; }

protected:
    void* m_hHandle;
};

// Start runs OnRun on a new thread, which may be cancelled asynchronously. Joining or cancelling
// the thread is up to its owner (GetThreadId); the object must outlive the thread.
class CThread : public CHandle {
public:
    CThread() : m_thread() {}
    // The thread body; its result is the thread's exit value.
    virtual int OnRun() = 0;

    // 0; 0x80000002 when already started (nothing started); errno-style code | 0x80000000 when the
    // thread cannot be created. The argument is not used.
    uint32_t Start(int unused = 0);
    pthread_t GetThreadId() const { return m_thread; }

    static void* _ThreadProc(void* object);

private:
    pthread_t m_thread;
};

}  // namespace QBX
