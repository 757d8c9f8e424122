/*
 * Defines the plugin's trace category and binds its level to TRACE_LEVEL_PLUGIN.
 */
#include "PluginTrace.h"

QBX::CTraceCategory g_PluginTrace = QBX::kTracePlugin;
static QBX::CTraceLevelSetting s_pluginLevel(g_PluginTrace, "TRACE_LEVEL_PLUGIN");
