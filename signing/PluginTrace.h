// The signing interface's trace category "PLUGIN" (level 5, standard output).
#pragma once
#include "QbxTraceCategories.h"

extern QBX::CTraceCategory g_PluginTrace;
