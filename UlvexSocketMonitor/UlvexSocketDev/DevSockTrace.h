// The monitor's device trace category and the trace calls of the transports.
#pragma once
#include <cstdint>

// Until the base trace log is on this branch the transports' trace calls compile to nothing.
struct DevTraceScopeShim {
    void SetResult(uint32_t) {}
};
#define QBX_TRACE(category, level, ...) ((void)0)
#define QBX_TRACE_SCOPE(var, category, level, name) [[maybe_unused]] DevTraceScopeShim var
#define QBX_TRACE_HEX_REDACTED(category, level, label, data, n, head, tail) ((void)0)
