// The base library's global lock of a deliverable that owns its base-library globals (constant-
// initialised, so smart objects made by static constructors of other files find it ready).
#include "QbxSync.h"

namespace QBX {

CCriticalSection g_csTheadSafe{CCriticalSection::StaticInit()};

void QbxTheadSafe_Enter() { g_csTheadSafe.Lock(); }
void QbxTheadSafe_Leave() { g_csTheadSafe.Unlock(); }

}  // namespace QBX
