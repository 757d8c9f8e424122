/*
 * Finds the bank code for a custom identifier and passes a device name to that bank's control
 * socket. SendDevNameToSev gets the code from LookUpBankCode, turns it into a socket path and
 * sends one message there. Nothing is kept between calls, so each lookup asks for the table again.
 */
#include "BankRouting.h"

#include <cstdio>

#include "monitor/ClientSocket.h"
#include "DevSockTrace.h"
#include "MonitorPaths.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"

namespace monitor {

std::string LookUpBankCode(const std::string& customId) {
    if (customId.empty()) return "";
    std::string error;
    const auto table = ulvex::plist::readDict(CustomIdTablePath(), &error);
    if (!table || table->empty()) {
        // A table can be read without an error and still hold nothing; the log line then needs a
        // text of its own.
        if (error.empty()) error = "empty table";
        QBX_TRACE(g_DevSockTrace, 3, "Error reading plist: %s, format: %lu\n", error.c_str(), 0ul);
        std::fprintf(stderr, "Error reading plist: %s, format: %lu\n", error.c_str(), 0ul);
        return "";
    }
    const auto it = table->find(customId);
    if (it == table->end()) return "";
    const std::string* code = it->second.asString();
    // The code names a socket file: only a plain identifier may do that.
    if (!code || !IsSafeBankCode(*code)) {
        QBX_TRACE(g_DevSockTrace, 3, "custom identifier %s maps to an unusable bank code\n", customId.c_str());
        return "";
    }
    return *code;
}

int SendDevNameToSev(const std::string& customId, const std::string& name) {
    const std::string bank = LookUpBankCode(customId);
    if (bank.empty()) return 1;
    const std::string path = ControlSocketPath(bank);
    const int rv = SendControlMessage(path.c_str(), ULVEX_MSG_UKEYCOMMING,
                                      reinterpret_cast<const unsigned char*>(name.data()),
                                      static_cast<unsigned int>(name.size()),
                                      static_cast<unsigned int>(ulvex::settings::getInt("MONITOR_HANDOVER_TIMEOUT_MS")));
    // A missing answer is only logged, since the result 0 says that a bank was found, not that its
    // monitor took the key.
    if (rv != 0) QBX_TRACE(g_DevSockTrace, 3, "hand-over of %s to %s got no answer: %d\n", name.c_str(), bank.c_str(), rv);
    return 0;
}

}  // namespace monitor
