// Which documents the plug-in serves: those whose origin is on the bridges' allow-list (the
// setting BRIDGE_ALLOWED_ORIGINS; empty: https:// and the bank's sign-in host).
#pragma once
#include <string>

namespace npplugin {

// Whether a document at url may use the plug-in.
bool OriginAllowed(const std::string& url);

}  // namespace npplugin
