#include "HostExports.h"

#include <dlfcn.h>

#include "HostLog.h"
#include "platform/Paths.h"

namespace hostapp {

SignExports g_exports;
int g_flag = -1;

namespace {

template <class F>
void bind(void* library, const char* name, const char* logName, F*& slot) {
    slot = reinterpret_cast<F*>(::dlsym(library, name));
    if (!slot) {
        const char* why = ::dlerror();
        WriteLog("%s load failed,reasion is : %s", logName, why ? why : "");
    }
}

}  // namespace

int LoadFunc() {
    const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
    void* library = ::dlopen(path.c_str(), RTLD_NOW);
    if (!library) {
        const char* why = ::dlerror();
        WriteLog("can not find so,reason is : %s", why ? why : "");
        return -1;
    }
    SignExports& e = g_exports;
    bind(library, "get_LastError", "get_LastError", e.get_LastError);
    bind(library, "GetMediaID", "GetMdediaID", e.GetMediaID);
    bind(library, "GetVersion", "GetVersion", e.GetVersion);
    bind(library, "CustInitCard", "CustInitCard", e.CustInitCard);
    bind(library, "SetCharset", "SetCharset", e.SetCharset);
    bind(library, "GetLanguageList", "GetLanguageList", e.GetLanguageList);
    bind(library, "SetLanguage", "SetLanguage", e.SetLanguage);
    bind(library, "SetWarningMsg", "SetWarningMsg", e.SetWarningMsg);
    bind(library, "GetCertInfo", "GetCertInfo", e.GetCertInfo);
    bind(library, "GMCreatePKCS10", "GMCreatePKCS10", e.GMCreatePKCS10);
    bind(library, "GMUsbKeySign", "GMUsbKeySign", e.GMUsbKeySign);
    bind(library, "GMUsbKeySign_PubKey", "GMUsbKeySign_PubKey", e.GMUsbKeySign_PubKey);
    bind(library, "GetDriverVersion", "GetDriverVersion", e.GetDriverVersion);
    bind(library, "GMWritePKCS7", "GMWritePKCS7", e.GMWritePKCS7);
    return 0;
}

}  // namespace hostapp
