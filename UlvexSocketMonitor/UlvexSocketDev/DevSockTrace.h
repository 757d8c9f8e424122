// The monitor's device-socket trace category ("TraceDevSock", the shared log file).
#pragma once
#include "QbxTrace.h"

extern QBX::CTraceCategory g_DevSockTrace;
