#include "PluginTrace.h"

QBX::CTraceCategory g_PluginTrace = QBX::kTracePlugin;
