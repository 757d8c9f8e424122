// The library's dynamic symbol table against its export list: the plain functions hosts bind by
// name, the signing interface's methods under their C++ names, the signing object's classes, and
// nothing else (no helper of the core, no class of the token library or the PKCS#11 client).
#include <cxxabi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestRoot.h"

extern char** environ;

namespace {

// Every name nm lists as defined in the library's dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const std::string& scratch) {
    const std::string listing = scratch + "/nm.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {NM_PROGRAM, "-D", "--defined-only", SIGNING_LIBRARY, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, NM_PROGRAM, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "nm did not run";
        return {};
    }
    std::vector<std::string> names;
    std::istringstream in(ulvex::test::readFile(listing));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty()) name = type;  // an absolute symbol has no address column
        // A local symbol (lower-case type; "u" is a unique global) binds nothing outside the library.
        if (type.size() == 1 && std::islower(static_cast<unsigned char>(type[0])) && type != "u") continue;
        names.push_back(name);
    }
    return names;
}

std::string Demangled(const std::string& name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

// "Class::Method[abi tag](args)" -> "Method"; "" when the name is not a member of owner.
std::string MethodOf(const std::string& demangled, const std::string& owner) {
    const std::string prefix = owner + "::";
    if (demangled.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string rest = demangled.substr(prefix.size());
    return rest.substr(0, rest.find_first_of("(["));
}

TEST(ExportList, TheLibraryExportsExactlyItsList) {
    const std::set<std::string> plain = {
        "GMUsbKeySign", "GMUsbKeySign_PubKey", "GMCreatePKCS10", "GetVersion", "GetDriverVersion", "SetCharset",
        "GetLanguageList", "SetLanguage", "SetWarningMsg", "get_LastError", "GetLastErrDesc",
        "X_Dlg_GenKeyProc",  // the PIN pad's wait dialog runs the key generation through it
        "GMWritePKCS7", "GetCertInfo", "CustInitCard", "GetMediaID",
    };
    // The signing interface's operations and steps; its private helpers stay hidden.
    const std::set<std::string> methods = {
        "CGMUsbKeyCommonEx", "GMUsbKeySign", "GMUsbKeySign_PubKey", "GMCreatePKCS10", "X_ParseP10Info",
        "X_P10_CreateP10_BeforeSign", "X_CreateP10", "X_P10_CreateSignP10", "X_CreateObject", "X_PackP10",
        "CheckDevice", "GM_CheckDevice", "X_Login", "X_InputPasswd", "X_ParseQELBDN", "X_P7_FindCert_DN",
        "X_P7_FindCert_PubKey", "CompareCertPubKeyMD5", "X_PackageListData", "MediaIdOf", "MatchDN",
        "GetVersion", "GetDriverVersion", "SetCharset", "GetLanguageList", "SetLanguage", "SetUILanguage",
        "SetWarningMsg", "get_LastError", "GetLastErrDesc", "X_ErrorConvert",
        "GMWritePKCS7", "GetCertInfo", "CustInitCard", "GetMediaID", "X_WriteP7", "X_WriteP7_CheckCN", "X_DelCerts",
        "X_DelKey_NoCert", "X_PackCertInfo", "X_FindDelCerts", "X_FindSingleCert", "X_AddDelKeyInfo",
        "X_DelAllKey_NoCert", "X_ExportPubKey", "X_P10_ParseCount", "X_P10_InitKeyPairStruct",
        "X_GetCertSubjectAndIssuer",
    };
    // The signing object's classes, exported whole.
    const std::vector<std::string> objectClasses = {"CSignPlugin", "TokenInfo", "PVJALGEncrypt"};

    ulvex::test::TestRoot root;
    std::set<std::string> plainSeen, methodsSeen;
    for (const std::string& name : DefinedDynamicSymbols(root.path())) {
        if (name.compare(0, 2, "_Z") != 0) {
            EXPECT_TRUE(plain.count(name)) << "unlisted plain symbol " << name;
            plainSeen.insert(name);
            continue;
        }
        const std::string demangled = Demangled(name);
        const std::string method = MethodOf(demangled, "CGMUsbKeyCommonEx");
        // The destructor is emitted where a build needs it out of line, so it may or may not be there.
        if (method == "~CGMUsbKeyCommonEx") continue;
        if (!method.empty()) {
            EXPECT_TRUE(methods.count(method)) << "unlisted method " << demangled;
            methodsSeen.insert(method);
            continue;
        }
        bool ofObject = false;
        for (const std::string& c : objectClasses) ofObject = ofObject || !MethodOf(demangled, c).empty();
        EXPECT_TRUE(ofObject) << "symbol of no exported class: " << demangled;
    }
    EXPECT_EQ(plainSeen, plain);
    EXPECT_EQ(methodsSeen, methods);
}

}  // namespace
