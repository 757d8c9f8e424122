// Where the tools app finds the PKCS#11 module it reads the keys' containers through.
#pragma once
#include <string>

namespace UlvexTools {

// <install folder>/libJ6P11_VARNO.so
std::string ModulePath();

}  // namespace UlvexTools
