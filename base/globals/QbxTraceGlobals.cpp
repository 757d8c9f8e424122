// The general trace category of a deliverable that owns its base-library globals (constant data).
#include "QbxTraceCategories.h"

namespace QBX {

CTraceCategory qbxTraceGeneral = kTraceGeneral;
static CTraceLevelSetting s_generalLevel(qbxTraceGeneral, "TRACE_LEVEL_GENERAL");

}  // namespace QBX
