/*
 * Defines the trace category first, then the level setting built on it.
 */
#include "DevSockTrace.h"

#include "QbxTraceCategories.h"

QBX::CTraceCategory g_DevSockTrace = QBX::kTraceDevSock;
static QBX::CTraceLevelSetting s_devSockLevel(g_DevSockTrace, "TRACE_LEVEL_DEVSOCK");
