/*
 * Loads the signing library and turns its symbols into the typed pointers that the operations
 * call. LoadFunc hands BindExports a dlsym lookup and a logger for misses, then keeps the result
 * in g_exports; its caller stores the return value in g_flag. The operation table copies the
 * pointers, so it must be built after LoadFunc has run.
 */
#include "HostExports.h"

#include <dlfcn.h>

#include "HostLog.h"
#include "platform/Paths.h"

namespace hostapp {

SignExports g_exports;
int g_flag = -1;

namespace {

// F is deduced from the slot, so the signature declared in SignExports must match the real export:
// the cast cannot check it.
template <class F>
void bind(const std::function<void*(const char*)>& lookup, const std::function<void(const char*)>& missed,
          const char* name, const char* logName, F*& slot) {
    slot = reinterpret_cast<F*>(lookup(name));
    if (!slot) missed(logName);
}

}  // namespace

SignExports BindExports(const std::function<void*(const char*)>& lookup, const std::function<void(const char*)>& missed) {
    SignExports e;
    bind(lookup, missed, "get_LastError", "get_LastError", e.get_LastError);
    bind(lookup, missed, "GetMediaID", "GetMdediaID", e.GetMediaID);
    bind(lookup, missed, "GetVersion", "GetVersion", e.GetVersion);
    bind(lookup, missed, "CustInitCard", "CustInitCard", e.CustInitCard);
    bind(lookup, missed, "SetCharset", "SetCharset", e.SetCharset);
    bind(lookup, missed, "GetLanguageList", "GetLanguageList", e.GetLanguageList);
    bind(lookup, missed, "SetLanguage", "SetLanguage", e.SetLanguage);
    bind(lookup, missed, "SetWarningMsg", "SetWarningMsg", e.SetWarningMsg);
    bind(lookup, missed, "GetCertInfo", "GetCertInfo", e.GetCertInfo);
    bind(lookup, missed, "GMCreatePKCS10", "GMCreatePKCS10", e.GMCreatePKCS10);
    bind(lookup, missed, "GMUsbKeySign", "GMUsbKeySign", e.GMUsbKeySign);
    bind(lookup, missed, "GMUsbKeySign_PubKey", "GMUsbKeySign_PubKey", e.GMUsbKeySign_PubKey);
    bind(lookup, missed, "GetDriverVersion", "GetDriverVersion", e.GetDriverVersion);
    bind(lookup, missed, "GMWritePKCS7", "GMWritePKCS7", e.GMWritePKCS7);
    return e;
}

int LoadFunc() {
    const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
    // RTLD_NOW resolves the library's own undefined symbols here, so a missing dependency fails
    // the load and not a later call.
    void* library = ::dlopen(path.c_str(), RTLD_NOW);
    if (!library) {
        const char* why = ::dlerror();
        WriteLog("can not find so,reason is : %s", why ? why : "");
        return -1;
    }
    // The library handle stays open because the bound pointers lead into it.
    g_exports = BindExports([library](const char* name) { return ::dlsym(library, name); },
                            [](const char* logName) {
                                const char* why = ::dlerror();
                                WriteLog("%s load failed,reasion is : %s", logName, why ? why : "");
                            });
    return 0;
}

}  // namespace hostapp
