// The tools app's end-to-end tests: the one test stack of this program (the monitor started with
// an answer script for the first PIN dialog of each app it starts), the installed program, and a
// test sender and receiver of the tools app's bridge.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Stack.h"
#include "bridges/BridgeMessage.h"
#include "platform/ui/DistributedNotificationCenter.h"

namespace toolsapp_e2e {

ulvex::test::Stack& stack();

// The installed program HVR_VARNO_UsbKeyTools under the stack's root.
std::string installedProgram();
// The process that holds the tools app's lock, or -1.
pid_t lockHolder();
// The running processes of the installed program.
std::vector<pid_t> runningInstances();

// Starts the installed program as a child of this test with args and extra environment.
pid_t startApp(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
// The child's exit status once it ends within timeoutMs; -1 otherwise, -2 when a signal ended it.
int waitExit(pid_t pid, int timeoutMs);

// Stores requests in the tools app's suite and posts the request notification for them; collects
// the replies that reach the tools app's extension identifier, by their request id.
class BridgeClient {
public:
    BridgeClient();
    ~BridgeClient();
    // Stores param under a fresh id in the suite of endpoint (the tools app's by default) and
    // posts the notification; the id.
    std::string send(const bridge::json& param, const bridge::Endpoint& endpoint = {});
    // Posts the notification again for an id.
    void notify(const std::string& id);
    // The reply to id, or null when none came within timeoutMs.
    bridge::json reply(const std::string& id, int timeoutMs = 20000);
    // send, then the reply's "ret" ("<none>" without a reply).
    std::string call(const bridge::json& param, int timeoutMs = 20000);
    size_t replies();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::vector<bridge::json>> m_replies;
    ulvex::ui::DistributedNotificationCenter::Token m_token = 0;
    int m_next = 0;
};

}  // namespace toolsapp_e2e
