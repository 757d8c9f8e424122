// The trace categories of the suite's deliverables, as constant initialisers. Each deliverable
// defines its own category from these, e.g. `QBX::CTraceCategory g_TokenTrace = QBX::kTraceToken;`.
#pragma once
#include "QbxTrace.h"

namespace QBX {

// Flags 0x15: name, time, file name; level shown. 0x01000015: the same, to the shared log file.
inline constexpr uint32_t kTraceFileOptions = TRACE_TO_FILE | TRACE_HEAD_NAME | TRACE_HEAD_TIME | TRACE_HEAD_FILENAME;

inline constexpr CTraceCategory kTraceToken = {kTraceFileOptions, 5, "TOKEN", QBX_TRACE_LOG_PATH};           // g_TokenTrace
inline constexpr CTraceCategory kTraceDevSock = {kTraceFileOptions, 7, "TraceDevSock", QBX_TRACE_LOG_PATH};  // g_DevSockTrace
inline constexpr CTraceCategory kTraceP11 = {kTraceFileOptions, 5, "P11", QBX_TRACE_LOG_PATH};               // g_P11Trace
inline constexpr CTraceCategory kTracePlugin = {0x15, 5, "PLUGIN", nullptr};                                 // g_PluginTrace
inline constexpr CTraceCategory kTraceUlvexTool = {0x11, 3, "TraceDevSock", nullptr};                        // g_UlvexToolTrace
inline constexpr CTraceCategory kTraceGeneral = {0x11, 4, "TraceGeneral", nullptr};                          // QBX::qbxTraceGeneral

}  // namespace QBX
