// The process-wide buffer manager of a deliverable that owns its base-library managers.
#include "QbxBuffer.h"
#include "QbxNoDestroy.h"

namespace QBX {

// g_bufmgr is an alias of this storage, so that it is constant data that no destructor touches.
QBX_CONSTINIT __attribute__((visibility("hidden"))) CQbxNoDestroy<CQbxBufferMgr> s_bufmgrStorage
    __asm__("qbx_bufmgr_storage")(&g_heapmgr);
extern CQbxBufferMgr g_bufmgr __attribute__((alias("qbx_bufmgr_storage")));

QBX_CONSTINIT IQbxBufferMgr* _qbxBufferManager = &g_bufmgr;

void DoInitialization() {}
void DoCleanup() {}

}  // namespace QBX
