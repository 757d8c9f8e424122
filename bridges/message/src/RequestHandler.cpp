/*
 * Answers one stored request per notification: handle takes it from the suite, parses its "param"
 * text, runs the first operation whose func matches and passes the result to the Send it was
 * given. Malformed requests and unknown funcs end without a reply.
 */
#include "bridges/RequestHandler.h"

#include "platform/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"

namespace bridge {

RequestHandler::RequestHandler(Endpoint endpoint, std::vector<Operation> operations, Log log, Send send)
    : m_endpoint(std::move(endpoint)), m_operations(std::move(operations)), m_log(std::move(log)), m_send(std::move(send)) {}

void RequestHandler::handle(const std::string& key) {
    ulvex::defaults::Suite suite(m_endpoint.suite);
    const auto stored = suite.takeObjectForKey(key);
    if (!stored || !stored->asDict()) return;  // a second notification for the same request
    // The reply starts as the request itself, which is how the request id returns to the
    // extension.
    json reply = toJson(*stored);

    const auto param = reply.find(kParamKey);
    // A missing "param" is turned into the same discarded value that a failed parse gives, so one
    // check covers both.
    json args = param != reply.end() && param->is_string() ? json::parse(param->get<std::string>(), nullptr, false)
                                                           : json(json::value_t::discarded);
    if (!args.is_object()) {
        m_log("dic->" + dumpText(reply));
        return;
    }
    const std::optional<std::string> func = textArgument(args, "func");
    if (!func) return;
    for (const Operation& op : m_operations) {
        if (op.func != *func) continue;
        const std::optional<std::string> ret = op.run(args);
        if (!ret) return;
        reply["ret"] = *ret;
        reply["func"] = *func;
        // An oversized reply skips the send and goes straight to the small substitute.
        if (dumpText(reply).size() <= messageCap() && m_send(reply)) return;
        m_send(tooLargeReply(reply, *func));
        return;
    }
}

RequestHandler::Send RequestHandler::distributedSend(const Endpoint& endpoint) {
    const std::string name = endpoint.extensionId;
    return [name](const json& reply) {
        ulvex::ui::DistributedNotification note;
        note.name = name;
        note.object = kMessageName;
        note.userInfo["userInfo"] = dumpText(reply);
        return ulvex::ui::DistributedNotificationCenter::defaultCenter().post(note);
    };
}

// With code 0, output must be a NUL-terminated string; otherwise it is not read.
std::string textOrCode(long code, const char* output) { return code == 0 ? std::string(output) : std::to_string(code); }

}  // namespace bridge
