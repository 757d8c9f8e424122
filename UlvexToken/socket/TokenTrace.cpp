#include "TokenTrace.h"

QBX::CTraceCategory g_TokenTrace = QBX::kTraceToken;
