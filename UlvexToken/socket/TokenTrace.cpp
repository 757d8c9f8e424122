/*
 * Defines the token trace category, then ties it to TRACE_LEVEL_TOKEN.
 */
#include "TokenTrace.h"

QBX::CTraceCategory g_TokenTrace = QBX::kTraceToken;
static QBX::CTraceLevelSetting s_tokenLevel(g_TokenTrace, "TRACE_LEVEL_TOKEN");
