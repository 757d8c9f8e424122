// The tools app's browser bridge: the host app's messages and "func" table, served from the tools
// app's own suite to its own extension, each request run on the one signing object of this
// process. What differs from the host app comes in as the endpoint and the bound functions.
#pragma once
#include <memory>
#include <string>

#include "HostExports.h"
#include "bridges/RequestHandler.h"
#include "platform/ui/DistributedNotificationCenter.h"

class CGMUsbKeyCommonEx;

namespace UlvexTools {

// Suite "hvr.VARNO.SafariApp.shared" (no team prefix: a request that the host app's extension
// stores is not found here) and the tools app's extension identifier.
bridge::Endpoint toolsAppEndpoint();

// The process's signing object m_GMToken_VARNO, built on first use on the main thread and kept
// for the run, so that its last error carries from one request to the next.
CGMUsbKeyCommonEx& signingObject();
// Destroys it (at termination); a later use builds a new one.
void releaseSigningObject();

// The "func" table's functions bound to the signing object's methods: "GetLastErrCode" answers
// the object's own last error. A method that throws answers the interface's "other error".
hostapp::SignExports signingObjectExports();

class ToolsBridge {
public:
    ToolsBridge();
    ~ToolsBridge();
    ToolsBridge(const ToolsBridge&) = delete;
    ToolsBridge& operator=(const ToolsBridge&) = delete;

    // Logs the extension's state and observes the request notification; false when the
    // notification centre is not usable.
    bool start();

    // One request: the notification's object is the key of the stored request.
    void handleMessageFromContainingApp(const ulvex::ui::DistributedNotification& note);

private:
    bridge::RequestHandler m_handler;
    ulvex::ui::DistributedNotificationCenter::Token m_token = 0;
};

}  // namespace UlvexTools
