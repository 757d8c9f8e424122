// The general trace category of a deliverable that owns its base-library globals (constant data).
#include "QbxTraceCategories.h"

namespace QBX {

CTraceCategory qbxTraceGeneral = kTraceGeneral;

}  // namespace QBX
