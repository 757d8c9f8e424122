/*
 * Puts the plug-in's documents through the same origin check as the bridges.
 */
#include "DocumentOrigin.h"

#include "bridges/BridgeMessage.h"

namespace npplugin {

bool OriginAllowed(const std::string& url) { return bridge::originAllowed(url); }

}  // namespace npplugin
