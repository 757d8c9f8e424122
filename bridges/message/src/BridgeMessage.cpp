/*
 * Holds the rules both ends of the bridge share: which origins are served, how JSON becomes a
 * property list and back, how loosely typed arguments are read, and how sizes are measured. A
 * request passes through originAllowed and toPlist on its way into the suite, and through toJson,
 * textArgument and intArgument on its way out. dumpText supplies the text whose byte count is held
 * against messageCap, and tooLargeReply builds the substitute when that count is too high. The
 * functions keep no state; the settings are read again on each call.
 */
#include "bridges/BridgeMessage.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <sstream>

#include "platform/Settings.h"

namespace bridge {

using ulvex::plist::Value;

Endpoint signAppEndpoint() {
    return {"5TRN8PHY21.hvr.VARNO.SafariApp.shared", "com.halvinor.VARNO-Halvinor-Sign.HVRVARNOAppExtension"};
}

// A zero or negative setting becomes 0, which no JSON object's text fits, so requests are then
// answered with the too-large code.
std::size_t messageCap() {
    const long long cap = ulvex::settings::getInt("BRIDGE_MESSAGE_MAX");
    return cap > 0 ? static_cast<std::size_t>(cap) : 0;
}

namespace {

std::string lowerText(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(" \t");
    if (from == std::string::npos) return "";
    return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

}  // namespace

std::optional<std::string> originOf(const std::string& url) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    const std::string scheme = lowerText(url.substr(0, sep));
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos)
        return std::nullopt;
    const size_t from = sep + 3;
    // The backslash ends the authority too, as browsers read it in web addresses. When no
    // delimiter follows, the huge count from npos is clamped by substr to the rest of the text.
    std::string authority = url.substr(from, url.find_first_of("/?#\\", from) - from);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // The port follows the last ':' outside an IPv6 literal's brackets.
    std::string host = authority, port;
    // In "[::1]:8443" the last colon is at 5, past the bracket at 4, so a port follows; in "[::1]"
    // it is at 2 and the whole text is the host.
    const size_t colon = authority.rfind(':'), bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    }
    host = lowerText(host);
    if (host.empty()) return std::nullopt;
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::vector<std::string> allowedOrigins() {
    std::string list = ulvex::settings::get("BRIDGE_ALLOWED_ORIGINS");
    // The fallback serves a blank list. A list whose entries all fail to parse gives an empty
    // result instead, which admits no origin.
    if (trimmed(list).empty()) list = "https://" + ulvex::settings::get("MONITOR_SIGNIN_HOST");
    std::vector<std::string> origins;
    size_t at = 0;
    // The last entry has no comma, so its end is clamped to the list's size; at then becomes size
    // + 1 and the loop stops.
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (auto origin = originOf(trimmed(list.substr(at, comma - at)))) origins.push_back(*origin);
        at = comma + 1;
    }
    return origins;
}

bool originAllowed(const std::string& origin) {
    const auto normal = originOf(origin);
    if (!normal) return false;
    const auto allowed = allowedOrigins();
    return std::find(allowed.begin(), allowed.end(), *normal) != allowed.end();
}

// Null and binary values have no counterpart here and give nothing. Inside an array they are left
// out, so [1,null,2] becomes [1,2] and later elements move up; inside an object the key
// disappears.
std::optional<Value> toPlist(const json& value) {
    switch (value.type()) {
    case json::value_t::string: return Value(value.get<std::string>());
    case json::value_t::boolean: return Value(value.get<bool>());
    case json::value_t::number_integer: return Value(value.get<long long>());
    case json::value_t::number_unsigned: {
        const auto u = value.get<unsigned long long>();
        // The plist integer is signed, so 2^63 and above are kept as a double, at the cost of the
        // low digits.
        if (u <= static_cast<unsigned long long>(LLONG_MAX)) return Value(static_cast<long long>(u));
        return Value(static_cast<double>(u));
    }
    case json::value_t::number_float: return Value(value.get<double>());
    case json::value_t::array: {
        ulvex::plist::Array a;
        for (const auto& v : value)
            if (auto p = toPlist(v)) a.push_back(std::move(*p));
        return Value(std::move(a));
    }
    case json::value_t::object: {
        ulvex::plist::Dict d;
        for (auto it = value.begin(); it != value.end(); ++it)
            if (auto p = toPlist(it.value())) d[it.key()] = std::move(*p);
        return Value(std::move(d));
    }
    default: return std::nullopt;
    }
}

json toJson(const Value& value) {
    struct Visitor {
        json operator()(const std::string& s) const { return s; }
        json operator()(long long i) const { return i; }
        json operator()(double d) const { return d; }
        json operator()(bool b) const { return b; }
        json operator()(const ulvex::plist::Data& d) const { return json::binary(std::vector<std::uint8_t>(d.begin(), d.end())); }
        json operator()(const ulvex::plist::Array& a) const {
            json out = json::array();
            for (const auto& v : a) out.push_back(toJson(v));
            return out;
        }
        json operator()(const ulvex::plist::Dict& d) const {
            json out = json::object();
            for (const auto& [k, v] : d) out[k] = toJson(v);
            return out;
        }
    };
    return std::visit(Visitor{}, value.v);
}

// Reads a leading number the way atoi does, but clamps instead of overflowing: " -12ab" gives -12,
// text without digits gives 0, and "99999999999" gives INT_MAX.
int intValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        n = n * 10 + (text[i] - '0');
        // Stopping just past 2147483648 keeps n far from overflow, while still letting
        // "-2147483648" come out exactly.
        if (n > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) n = -n;
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// Nothing means the key is absent or holds a type other than text or number; text that is not a
// number counts as 0, not as missing.
std::optional<int> intArgument(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_string()) return intValue(it->get<std::string>());
    if (it->is_number_integer()) {
        // An unsigned value above LLONG_MAX would turn negative when read as signed, so it is
        // pinned first and then clamped to INT_MAX.
        const long long v = it->is_number_unsigned() && it->get<unsigned long long>() > LLONG_MAX ? LLONG_MAX
                                                                                                  : it->get<long long>();
        return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isnan(d)) return 0;
        // Clamped before the cast, because converting an out-of-range double to int is undefined.
        // The fraction is cut toward zero: -2.9 gives -2.
        return static_cast<int>(std::max<double>(INT_MIN, std::min<double>(INT_MAX, std::trunc(d))));
    }
    return std::nullopt;
}

std::optional<std::string> textArgument(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Copies just the request id from message, which the extension needs to find the waiting browser
// request; the bulky fields stay behind.
json tooLargeReply(const json& message, const std::string& func) {
    json reply = json::object();
    const auto id = message.find(kRequestIdKey);
    if (id != message.end()) reply[kRequestIdKey] = *id;
    reply["func"] = func;
    reply["ret"] = std::to_string(kTooLargeCode);
    return reply;
}

// Invalid UTF-8 is replaced with U+FFFD; the library's default handler would throw on it, and log
// lines and size checks pass through here.
std::string dumpText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Expects valid UTF-8. "a€😀" is 1 + 3 + 4 bytes and counts 1 + 1 + 2 = 4 units.
std::size_t utf16Length(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;      // a character's first byte
        if ((c & 0xF8) == 0xF0) ++n;      // four bytes: outside the basic plane, a surrogate pair
    }
    return n;
}

}  // namespace bridge
