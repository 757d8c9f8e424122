/*
 * Splits a comma-separated list and installs each non-empty name under the root in list order:
 * "A,,B" installs A, then B.
 */
#include "PinpadInstall.h"

#include <sstream>

#include "TestRoot.h"

namespace tokentest {

const char* const kPinpadComponents = "J6Language,ulvex_ui,J6PinPad,J6PinPadLib";

void InstallComponents(const std::string& root, const std::string& list) {
    std::istringstream components(list);
    for (std::string component; std::getline(components, component, ',');)
        if (!component.empty()) ulvex::test::installBuild(root, component);
}

}  // namespace tokentest
