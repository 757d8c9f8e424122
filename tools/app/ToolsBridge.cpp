/*
 * Answers requests that arrive as distributed notifications by running them on a single key object
 * shared by the whole process. The bridge passes a notification's object string to its request
 * handler, which was given a table of functions; each entry looks the shared object up at call
 * time and turns a throw into an error code. Building the bridge observes nothing: requests arrive
 * after start, and end when the destructor removes the observer.
 */
#include "ToolsBridge.h"

#include <cstdio>

#include "GMUsbKeyCommonEx.h"
#include "HostOperations.h"
#include "SignErrors.h"

namespace UlvexTools {

namespace {

std::unique_ptr<CGMUsbKeyCommonEx> m_GMToken_VARNO;

// The method's result, or the interface's "other error" when it throws: nothing leaves a request.
template <class Call>
long onObject(Call call) {
    // The object is fetched inside the try, so a throw from its construction becomes the error
    // code too; the pointer then stays empty and the next request tries to build it again.
    try {
        return call(signingObject());
    } catch (...) {
        return GM_E_OTHER;
    }
}

void log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

bridge::Endpoint toolsAppEndpoint() {
    return {"hvr.VARNO.SafariApp.shared", "com.halvinor.HVR-VARNO-UsbKeyTools.HVRVARNOAppExtension"};
}

// Creation takes no lock, so calls must stay on one thread. The reference dangles once
// releaseSigningObject has run; fetch it anew for each use.
CGMUsbKeyCommonEx& signingObject() {
    if (!m_GMToken_VARNO) m_GMToken_VARNO = std::make_unique<CGMUsbKeyCommonEx>();
    return *m_GMToken_VARNO;
}

void releaseSigningObject() { m_GMToken_VARNO.reset(); }

hostapp::SignExports signingObjectExports() {
    using C = CGMUsbKeyCommonEx;
    // The entries hold no object, so filling the table builds none, and the table stays usable
    // after a release. The inner lambdas copy pointers, not the text behind them, which is enough
    // because onObject runs them before it returns.
    hostapp::SignExports e;
    e.get_LastError = [] { return onObject([](C& c) { return c.get_LastError(); }); };
    e.GetMediaID = [](char* out) { return onObject([=](C& c) { return c.GetMediaID(out); }); };
    e.GetVersion = [](char* out) { return onObject([=](C& c) { return c.GetVersion(out); }); };
    e.CustInitCard = [](char* id) { return onObject([=](C& c) { return c.CustInitCard(id); }); };
    e.SetCharset = [](char* name) { return onObject([=](C& c) { return c.SetCharset(name); }); };
    e.GetLanguageList = [](char* out) { return onObject([=](C& c) { return c.GetLanguageList(out); }); };
    e.SetLanguage = [](char* name) { return onObject([=](C& c) { return c.SetLanguage(name); }); };
    e.SetWarningMsg = [](char* text) { return onObject([=](C& c) { return c.SetWarningMsg(text); }); };
    e.GetCertInfo = [](int type, char* out) { return onObject([=](C& c) { return c.GetCertInfo(type, out); }); };
    e.GMCreatePKCS10 = [](int certType, int keyType, int hashType, char* out) {
        return onObject([=](C& c) { return c.GMCreatePKCS10(certType, keyType, hashType, out); });
    };
    e.GMUsbKeySign = [](char* dn, long hash, long flag, const char* data, char* out, unsigned int outLen) {
        return onObject([=](C& c) { return c.GMUsbKeySign(dn, hash, flag, data, out, outLen); });
    };
    e.GMUsbKeySign_PubKey = [](char* md5, long hash, long flag, const char* data, char* out, unsigned int outLen) {
        return onObject([=](C& c) { return c.GMUsbKeySign_PubKey(md5, hash, flag, data, out, outLen); });
    };
    e.GetDriverVersion = [](char* out) { return onObject([=](C& c) { return c.GetDriverVersion(out); }); };
    e.GMWritePKCS7 = [](char* text) { return onObject([=](C& c) { return c.GMWritePKCS7(text); }); };
    return e;
}

ToolsBridge::ToolsBridge()
    : m_handler(toolsAppEndpoint(), hostapp::signOperations(signingObjectExports()), log,
                bridge::RequestHandler::distributedSend(toolsAppEndpoint())) {}

ToolsBridge::~ToolsBridge() {
    // The observer's callback captures this, so it is removed here, while m_handler still exists.
    // Token 0 means nothing was observed.
    if (m_token) ulvex::ui::DistributedNotificationCenter::defaultCenter().removeObserver(m_token);
}

bool ToolsBridge::start() {
    // No extension of the tools app is installed on this platform, and there is no preferences
    // pane to show for it: the state is logged as not enabled.
    log("Extension state 0, error the tools app's extension is not installed");
    // Call start once per bridge: a second token would overwrite the first, and the destructor
    // removes just the one it holds.
    m_token = ulvex::ui::DistributedNotificationCenter::defaultCenter().addObserver(
        this, bridge::kRequestNotification, std::nullopt,
        [this](const ulvex::ui::DistributedNotification& note) { handleMessageFromContainingApp(note); });
    return m_token != 0;
}

void ToolsBridge::handleMessageFromContainingApp(const ulvex::ui::DistributedNotification& note) {
    // A notification without an object names no stored request and is dropped without a reply.
    if (note.object) m_handler.handle(*note.object);
}

}  // namespace UlvexTools
