// Where the installed bundle lies under an install root, and the type a page embeds it with.
#pragma once
#include <string>

namespace nphost {

inline std::string BundlePath(const std::string& root) {
    return root + "/Library/Internet Plug-Ins/varno_safari_HVR.plugin";
}
inline const char* const kMimeType = "application/x-varno-hvr-sign";
inline const char* const kBankPage = "https://ebank.varno.example/zoltane6/signIn.do";

// The twelve script methods.
inline const char* const kMethods[] = {"GetPrintNumber", "GetDriverVersion", "GetActiveXVersion", "InitUsbKey",
                                       "GetCertInfo",    "GenerateCertRequest", "ImportX509Cert", "Sign",
                                       "SignByPubMD5",   "SetCharset",       "SetLanguage",       "GetLastErrCode"};

}  // namespace nphost
