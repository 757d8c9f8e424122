/*
 * Builds the module's path from the install folder at every call.
 */
#include "ToolsPaths.h"

#include "platform/Paths.h"

namespace UlvexTools {

std::string ModulePath() { return ulvex::paths::installDir() + "/libJ6P11_VARNO.so"; }

}  // namespace UlvexTools
