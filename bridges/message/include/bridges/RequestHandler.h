// The containing app's side of the bridge: takes the request stored in the suite under the
// notification's object, runs the operation its "func" names and sends the reply to the extension.
// What differs between containing apps (the operations, the log, how a reply travels) comes in as
// parameters.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridges/BridgeMessage.h"

namespace bridge {

// One "func": runs with the parsed "param" object and answers the "ret" text, or nothing when an
// argument is missing (the request then gets no reply).
struct Operation {
    std::string func;
    std::function<std::optional<std::string>(const json& args)> run;
};

class RequestHandler {
public:
    using Log = std::function<void(const std::string&)>;
    // Sends a reply dictionary to the extension; false when it could not be carried.
    using Send = std::function<bool(const json& reply)>;

    RequestHandler(Endpoint endpoint, std::vector<Operation> operations, Log log, Send send);

    // Handles one notification whose object is key. The stored request is removed from the suite
    // whether or not it gets a reply. A reply larger than messageCap(), or one that cannot be sent,
    // is replaced by a small one answering kTooLargeCode.
    void handle(const std::string& key);

    // Sends replies as the distributed notification named by the extension identifier, object
    // "message", the reply's JSON text under "userInfo".
    static Send distributedSend(const Endpoint& endpoint);

private:
    Endpoint m_endpoint;
    std::vector<Operation> m_operations;
    Log m_log;
    Send m_send;
};

// Text or code: the output text when the export returned 0, else the code as decimal.
std::string textOrCode(long code, const char* output);

}  // namespace bridge
