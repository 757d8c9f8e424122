/*
 * Ties a pthread mutex to an object's lifetime and turns a failed initialisation into an
 * exception.
 */
#include "QbxException.h"
#include "QbxSync.h"

namespace QBX {

CCriticalSection::CCriticalSection() {
    int err = ::pthread_mutex_init(&m_mutex, nullptr);
    if (err != 0) throw CQbxException(QbxErrnoCode(err));
}

CCriticalSection::~CCriticalSection() { ::pthread_mutex_destroy(&m_mutex); }

}  // namespace QBX
