// The host app's log "safariVARNO.log" in "/tmp/varno" (under the install root).
#pragma once
#include "bridges/BridgeLog.h"

namespace hostapp {

const bridge::BridgeLog& hostLog();

inline void WriteLog(const char* text) { hostLog().write(text); }

template <class... A>
void WriteLog(const char* format, A... args) {
    hostLog().writef(format, args...);
}

}  // namespace hostapp
