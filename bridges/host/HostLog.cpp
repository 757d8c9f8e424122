/*
 * Holds the host's single log object, built on first use.
 */
#include "HostLog.h"

namespace hostapp {

const bridge::BridgeLog& hostLog() {
    static const bridge::BridgeLog log("/tmp/varno", "safariVARNO.log");
    return log;
}

}  // namespace hostapp
