// Which documents the plug-in serves: those whose origin is on the bridges' allow-list (the
// setting BRIDGE_ALLOWED_ORIGINS; empty: https:// and the bank's sign-in host).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace npplugin {

// The origin of an absolute URL as "scheme://host[:port]": scheme and host in lower case, user
// information dropped, the scheme's default port (http 80, https 443) left out. None when the
// URL has no scheme or no host.
std::optional<std::string> OriginOf(const std::string& url);

// The allow-list, each entry as OriginOf gives it; entries that are no origin are left out.
std::vector<std::string> AllowedOrigins();

// Whether a document at url may use the plug-in.
bool OriginAllowed(const std::string& url);

}  // namespace npplugin
