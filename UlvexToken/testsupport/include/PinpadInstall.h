// Installing the PIN pad library from the build into a test's root, where the token library
// finds it in the install folder.
#pragma once
#include <string>

namespace tokentest {

// The build components the PIN pad library needs: the language library, the UI layer, its
// framework and the library itself.
extern const char* const kPinpadComponents;

// Installs the comma-separated build components of list under root.
void InstallComponents(const std::string& root, const std::string& list = kPinpadComponents);

}  // namespace tokentest
