// The exported functions of libUlvexVARNOHVR: each builds the signing interface on its stack,
// runs the method of the same name and returns its result; nothing is thrown across them.
#include "GMUsbKeyCommonEx.h"
#include "PluginTrace.h"
#include "SignErrors.h"

// C linkage keeps the exported names unmangled, so that hosts can look them up by their plain
// name, and default visibility keeps them exported when the build hides symbols.
#define SIGN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// One call on a fresh object, traced on entry and with its result.
template <class Call>
long Run(const char* name, Call call) {
    QBX_TRACE(g_PluginTrace, 5, "%s\n", name);
    // Preset to the failure code: if the constructor or the method throws, the assignment never
    // happens and the caller receives GM_E_OTHER.
    long result = GM_E_OTHER;
    try {
        // Built inside the try so that an exception from the constructor is caught too. The object
        // lasts for this one call, and so does whatever it keeps in its own non-static members.
        CGMUsbKeyCommonEx core;
        result = call(core);
    } catch (...) {
    }
    // Placed after the catch, so a call that threw is traced with its result as well.
    QBX_TRACE(g_PluginTrace, 5, "%s: %ld\n", name, result);
    return result;
}
}  // namespace

SIGN_EXPORT long GMUsbKeySign(char* certDN, long hashType, long flag, const char* data, char* out,
                              unsigned int outLen) {
    // __func__ is evaluated in the export itself, outside the lambda, and therefore traces the
    // exported name. Capturing by reference is fine because Run finishes the call before the
    // parameters go away.
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.GMUsbKeySign(certDN, hashType, flag, data, out, outLen); });
}

SIGN_EXPORT long GMUsbKeySign_PubKey(char* pubKeyMD5, long hashType, long flag, const char* data, char* out,
                                     unsigned int outLen) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) {
        return c.GMUsbKeySign_PubKey(pubKeyMD5, hashType, flag, data, out, outLen);
    });
}

SIGN_EXPORT long GMCreatePKCS10(int certType, int keyType, int hashType, char* out) {
    // No capacity is passed with out, so the caller must provide enough room for the whole result.
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.GMCreatePKCS10(certType, keyType, hashType, out); });
}

SIGN_EXPORT long GetVersion(char* out) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.GetVersion(out); });
}

SIGN_EXPORT long GetDriverVersion(char* out) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.GetDriverVersion(out); });
}

SIGN_EXPORT long SetCharset(char* name) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.SetCharset(name); });
}

SIGN_EXPORT long GetLanguageList(char* out) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.GetLanguageList(out); });
}

SIGN_EXPORT long SetLanguage(char* name) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.SetLanguage(name); });
}

SIGN_EXPORT long SetWarningMsg(char* text) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.SetWarningMsg(text); });
}

// The fresh object's last error: no operation has touched it, so 0.
SIGN_EXPORT long get_LastError() {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.get_LastError(); });
}

SIGN_EXPORT long GetLastErrDesc(char* out) {
    return Run(__func__, [&](CGMUsbKeyCommonEx& c) { return c.GetLastErrDesc(out); });
}

// This export and the three after it do not go through Run: they repeat its object and its catch,
// but write no entry or result trace here.
SIGN_EXPORT long GMWritePKCS7(char* text) {
    try {
        CGMUsbKeyCommonEx core;
        return core.GMWritePKCS7(text);
    } catch (...) {
        // An exception must not cross the C boundary into the host, so it becomes -300.
        return GM_E_OTHER;
    }
}

SIGN_EXPORT long GetCertInfo(int certType, char* out) {
    try {
        CGMUsbKeyCommonEx core;
        return core.GetCertInfo(certType, out);
    } catch (...) {
        return GM_E_OTHER;
    }
}

SIGN_EXPORT long CustInitCard(char* mediaId) {
    try {
        CGMUsbKeyCommonEx core;
        return core.CustInitCard(mediaId);
    } catch (...) {
        return GM_E_OTHER;
    }
}

SIGN_EXPORT long GetMediaID(char* buffer) {
    try {
        // A fresh object here too, so nothing has to be called before this export.
        CGMUsbKeyCommonEx core;
        return core.GetMediaID(buffer);
    } catch (...) {
        return GM_E_OTHER;
    }
}
