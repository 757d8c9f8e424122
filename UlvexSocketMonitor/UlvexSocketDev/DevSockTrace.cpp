#include "DevSockTrace.h"

#include "QbxTraceCategories.h"

QBX::CTraceCategory g_DevSockTrace = QBX::kTraceDevSock;
