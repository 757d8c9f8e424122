// The token library's trace category.
#pragma once
#include "QbxTraceCategories.h"

extern QBX::CTraceCategory g_TokenTrace;
