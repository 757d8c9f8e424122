// The base library's global lock of a deliverable that owns its base-library globals.
#include "QbxSync.h"

namespace QBX {

CCriticalSection g_csTheadSafe;

void QbxTheadSafe_Enter() { g_csTheadSafe.Lock(); }
void QbxTheadSafe_Leave() { g_csTheadSafe.Unlock(); }

}  // namespace QBX
