// The exported functions of libUlvexVARNOHVR: each builds the signing interface on its stack,
// runs the method of the same name and returns its result; nothing is thrown across them.
#include "GMUsbKeyCommonEx.h"
#include "SignErrors.h"

#define SIGN_EXPORT extern "C" __attribute__((visibility("default")))

SIGN_EXPORT long GMUsbKeySign(char* certDN, long hashType, long flag, const char* data, char* out,
                              unsigned int outLen) {
    try {
        CGMUsbKeyCommonEx core;
        return core.GMUsbKeySign(certDN, hashType, flag, data, out, outLen);
    } catch (...) {
        return GM_E_OTHER;
    }
}

SIGN_EXPORT long GMUsbKeySign_PubKey(char* pubKeyMD5, long hashType, long flag, const char* data, char* out,
                                     unsigned int outLen) {
    try {
        CGMUsbKeyCommonEx core;
        return core.GMUsbKeySign_PubKey(pubKeyMD5, hashType, flag, data, out, outLen);
    } catch (...) {
        return GM_E_OTHER;
    }
}

SIGN_EXPORT long GMCreatePKCS10(int certType, int keyType, int hashType, char* out) {
    try {
        CGMUsbKeyCommonEx core;
        return core.GMCreatePKCS10(certType, keyType, hashType, out);
    } catch (...) {
        return GM_E_OTHER;
    }
}

SIGN_EXPORT long GMWritePKCS7(char* text) {
    try {
        CGMUsbKeyCommonEx core;
        return core.GMWritePKCS7(text);
    } catch (...) {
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
        CGMUsbKeyCommonEx core;
        return core.GetMediaID(buffer);
    } catch (...) {
        return GM_E_OTHER;
    }
}
