// HVRVARNOAppExtension's native side: started by the browser for the extension's port, it reads the
// service worker's envelopes from standard input, parks each request for VARNO_Halvinor_Sign and
// writes the host's replies to standard output. Its log lines go to standard error, which the
// browser keeps. It ends when the browser closes the port.
#include <unistd.h>

#include <cstdio>

#include "bridges/ExtensionSide.h"
#include "bridges/NativeMessaging.h"

namespace {

// The extension's principal object: no state beyond the bridge it drives.
class SafariExtensionHandler {
public:
    SafariExtensionHandler()
        : m_out(STDOUT_FILENO),
          m_side(bridge::signAppEndpoint(), [this](const bridge::json& m) { m_out.write(bridge::dumpText(m)); },
                 [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }) {}

    int run() {
        if (!m_side.start()) std::fprintf(stderr, "The notification centre is not usable; no reply can arrive\n");
        while (auto message = bridge::readNativeMessage(STDIN_FILENO)) {
            const bridge::json envelope = bridge::json::parse(*message, nullptr, false);
            m_side.fromBrowser(envelope);
        }
        return 0;
    }

private:
    bridge::NativeWriter m_out;
    bridge::ExtensionSide m_side;
};

}  // namespace

int main() {
    SafariExtensionHandler handler;
    return handler.run();
}
