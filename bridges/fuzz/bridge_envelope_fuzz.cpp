// The bridge's messages on their whole way: the browser's envelope read by the extension's native
// side (its sender, its "userInfo" and the "param" text, parked in the suite for the host app),
// the host app's reading of the parked request and its operation's reply, and the extension's
// reading of a reply on its way back to the browser. The input is the envelope's JSON text, a
// NUL, then a reply's JSON text as another process might post it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzRoot.h"
#include "SignStubs.h"
#include "bridges/ExtensionSide.h"
#include "bridges/RequestHandler.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace {

// What reached the browser must be an answer to the envelope's seq, of a size the browser takes.
void CheckToBrowser(const bridge::json& message) {
    if (!message.is_object() || !message.contains("seq") ||
        bridge::dumpText(message).size() > bridge::kBrowserMessageMax) {
        std::fprintf(stderr, "fuzz_bridge_envelope: an answer the browser cannot take\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The suite and the notification folder lie under the fuzzer's own root.
    UseFuzzRoot("fuzz_bridge_envelope");
    // A small cap, so that requests and replies too large to carry come within reach of short inputs.
    ::setenv("ULVEX_BRIDGE_MESSAGE_MAX", "2048", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<bridge::Operation> ops = hostapp::signOperations(fuzzstubs::stubs());
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string envelopeText = input.substr(0, nul);
    const std::string replyText = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const bridge::Endpoint endpoint = bridge::signAppEndpoint();
    bridge::ExtensionSide side(endpoint, CheckToBrowser, [](const std::string&) {});
    side.fromBrowser(bridge::json::parse(envelopeText, nullptr, false));

    // A parked request: the host app takes it, and its reply goes back through the extension.
    ulvex::defaults::Suite suite(endpoint.suite);
    const auto parked = ulvex::plist::readDict(suite.path());
    if (parked)
        for (const auto& entry : *parked) {
            std::vector<bridge::json> replies;
            bridge::RequestHandler host(endpoint, ops, [](const std::string&) {},
                                        [&](const bridge::json& reply) {
                                            replies.push_back(reply);
                                            return true;
                                        });
            host.handle(entry.first);
            for (const bridge::json& reply : replies) side.fromContainingApp(bridge::dumpText(reply));
            if (side.pending()) {
                // A reply that another process posts for the same request.
                bridge::json posted = bridge::json::parse(replyText, nullptr, false);
                if (posted.is_object()) posted[bridge::kRequestIdKey] = entry.first;
                side.fromContainingApp(posted.is_discarded() ? replyText : bridge::dumpText(posted));
            }
            suite.removeObjectForKey(entry.first);
        }
    side.fromContainingApp(replyText);
    return 0;
}
