// The browser bridge's message format, shared by every containing app and its extension: a
// dictionary with string keys whose "param" is a JSON text holding "func" and the operation's
// arguments; the reply is a copy of the stored dictionary with "ret" and "func" set. Beside "param"
// the extension adds its own request id, by which the reply finds the request again.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"

namespace bridge {

using json = nlohmann::json;

// What one bridge differs in: the suite it shares with its extension and the extension's identifier
// (the name of the notification that carries replies to it).
struct Endpoint {
    std::string suite;
    std::string extensionId;
};

// The host app VARNO_Halvinor_Sign and its extension.
Endpoint signAppEndpoint();

inline constexpr char kRequestNotification[] = "MessageFromContainingApp";
inline constexpr char kMessageName[] = "message";
inline constexpr char kParamKey[] = "param";
inline constexpr char kRequestIdKey[] = "HVRRequestId";

// The answer ("ret") to a request or a reply too large to carry: the interface's "parameter is
// error" code.
inline constexpr long kTooLargeCode = -106;
// The browser takes at most 1 MiB in one message from a native host.
inline constexpr std::size_t kBrowserMessageMax = 1024 * 1024;

// The setting BRIDGE_MESSAGE_MAX: the largest request or reply, as JSON text, that is carried.
std::size_t messageCap();

// The origin of an absolute URL as "scheme://host[:port]": scheme and host in lower case, user
// information dropped, the scheme's default port (http 80, https 443) left out. None when the URL
// has no scheme or no host.
std::optional<std::string> originOf(const std::string& url);

// The allow-list of both bridges: the setting BRIDGE_ALLOWED_ORIGINS (comma-separated), or https://
// on the bank's sign-in host when it is empty; each entry as originOf gives it, entries that are no
// origin left out.
std::vector<std::string> allowedOrigins();

// Whether a page of this origin (as the browser reports it) or at this URL is served.
bool originAllowed(const std::string& origin);

// JSON values to property-list values and back. JSON null has no property-list form: a null
// member or element is left out.
std::optional<ulvex::plist::Value> toPlist(const json& value);
json toJson(const ulvex::plist::Value& value);

// The leading integer of a text as a numeric string reads: blanks skipped, a sign, digits up to the
// first other character; 0 without digits; out-of-range values saturate.
int intValue(const std::string& text);

// Arguments of an operation. Numbers accept a JSON number or a numeric string (read as intValue
// does); texts must be JSON strings. A missing key or any other type is missing.
std::optional<int> intArgument(const json& args, const char* key);
std::optional<std::string> textArgument(const json& args, const char* key);

// The reply to a message too large to carry: only its request id (when it has one), "func" and
// "ret" = kTooLargeCode, so that it always fits.
json tooLargeReply(const json& message, const std::string& func);

// JSON text for the wire and the logs; invalid UTF-8 is replaced, never thrown on.
std::string dumpText(const json& value);

// The length of a UTF-8 text in UTF-16 units.
std::size_t utf16Length(const std::string& utf8);

}  // namespace bridge
