// Builds every absolute path of the suite under the install root ($ULVEX_ROOT, default the real root).
#pragma once
#include <string>

namespace ulvex {
namespace paths {

// The install root: $ULVEX_ROOT without a trailing '/', or "" for the real root.
std::string root();

// The user's home: $HOME (never under the root; tests point HOME at their private root).
std::string home();

// An absolute path as the suite names it ("/tmp/x", "/Library/...") placed under the root;
// a path starting with "~/" is placed under home() instead.
std::string resolve(const std::string& path);

// A bank code may name a socket or lock file only when it is 1 to 32 characters of [A-Za-z0-9_].
bool isValidBankCode(const std::string& code);

// The bank code (setting BANK_CODE, default "VARNO"; an invalid one falls back to it) and the
// edition name "HVR_<bank code>".
std::string bankCode();
std::string editionName();

// Fixed folders of the installed layout, already under the root.
std::string tmpDir();          // /tmp
std::string installDir();      // /Library/Application Support/Halvinor/VARNO_DAvi_Halvinor
std::string frameworksDir();   // /Library/Frameworks
std::string applicationsDir(); // /Applications
std::string halvinorDir();     // /Library/Application Support/Halvinor

}  // namespace paths
}  // namespace ulvex
