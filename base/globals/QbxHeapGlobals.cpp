// The process-wide heap of a deliverable that owns its base-library managers (constant-initialised:
// CCRTHeap has a constexpr constructor, so both exist before any static constructor runs; the heap
// is never destroyed, so buffers freed by static destructors at exit still reach it).
#include "QbxMemMgr.h"
#include "QbxNoDestroy.h"

namespace QBX {

QBX_CONSTINIT __attribute__((visibility("hidden"))) CQbxNoDestroy<CCRTHeap> s_heapmgrStorage
    __asm__("qbx_heapmgr_storage");
extern CCRTHeap g_heapmgr __attribute__((alias("qbx_heapmgr_storage")));

QBX_CONSTINIT IQbxMemMgr* _qbxMemoryManager = &g_heapmgr;

}  // namespace QBX
