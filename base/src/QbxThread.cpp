/*
 * Runs an object's OnRun on a new POSIX thread that can be cancelled at any point, with OnRun's
 * result as the thread's exit value.
 */
#include "QbxThread.h"

#include "QbxException.h"

namespace QBX {

uint32_t CThread::Start(int) {
    if (m_hHandle) return 0x80000002u;
    int err = ::pthread_create(&m_thread, nullptr, &CThread::_ThreadProc, this);
    if (err != 0) return err > 0 ? QbxErrnoCode(err) : static_cast<uint32_t>(err);
    // Set only on success, so a failed create can be retried.
    m_hHandle = &m_thread;
    return 0;
}

void* CThread::_ThreadProc(void* object) {
    ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    ::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    return reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<CThread*>(object)->OnRun()));
}

}  // namespace QBX
