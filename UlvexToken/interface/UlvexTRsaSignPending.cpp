// The bank signature's entry until it is built: it answers "not supported".
#include "UlvexStatus.h"

extern "C" __attribute__((visibility("default"))) long UlvexT_RsaSign_varno(...) { return Ulvex::ULVEX_E_NOTSUPPORTED; }
