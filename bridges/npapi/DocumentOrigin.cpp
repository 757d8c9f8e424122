#include "DocumentOrigin.h"

#include <algorithm>
#include <cctype>

#include "platform/Settings.h"

namespace npplugin {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s) {
    const size_t from = s.find_first_not_of(" \t");
    if (from == std::string::npos) return "";
    return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

}  // namespace

std::optional<std::string> OriginOf(const std::string& url) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    const std::string scheme = Lower(url.substr(0, sep));
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos)
        return std::nullopt;
    const size_t from = sep + 3;
    std::string authority = url.substr(from, url.find_first_of("/?#\\", from) - from);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // The port follows the last ':' outside an IPv6 literal's brackets.
    std::string host = authority, port;
    const size_t colon = authority.rfind(':'), bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    }
    host = Lower(host);
    if (host.empty()) return std::nullopt;
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::vector<std::string> AllowedOrigins() {
    std::string list = ulvex::settings::get("BRIDGE_ALLOWED_ORIGINS");
    if (Trim(list).empty()) list = "https://" + ulvex::settings::get("MONITOR_SIGNIN_HOST");
    std::vector<std::string> origins;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (auto origin = OriginOf(Trim(list.substr(at, comma - at)))) origins.push_back(*origin);
        at = comma + 1;
    }
    return origins;
}

bool OriginAllowed(const std::string& url) {
    const auto origin = OriginOf(url);
    if (!origin) return false;
    const auto allowed = AllowedOrigins();
    return std::find(allowed.begin(), allowed.end(), *origin) != allowed.end();
}

}  // namespace npplugin
