// The process-wide heap of a deliverable that owns its base-library managers (constant-initialised:
// CCRTHeap has a constexpr constructor, so both exist before any static constructor runs).
#include "QbxMemMgr.h"

namespace QBX {

CCRTHeap g_heapmgr;
IQbxMemMgr* _qbxMemoryManager = &g_heapmgr;

}  // namespace QBX
