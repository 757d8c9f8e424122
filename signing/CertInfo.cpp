// CGMUsbKeyCommonEx: which signing certificate is on the key, as the page asks before it signs.
#include <cstdio>
#include <cstring>
#include <string>

#include "GMUsbKeyCommonEx.h"
#include "OsslCert.h"
#include "PluginTrace.h"
#include "SignErrors.h"

namespace {
constexpr int kCertTypeSm2 = 0, kCertTypeRsa = 1;
constexpr uint32_t kAlgRsa = 1, kAlgSm2 = 2, kPairTypeSigning = 1;
constexpr int kSubjectRoom = 300;
}  // namespace

// The device is checked and its containers are listed before the arguments are, so a missing key
// is reported ahead of a bad certType. The first signing certificate of the wanted algorithm ends
// the walk; type 0 looks for algorithm 2 and type 1 for algorithm 1. Without a match out is not
// written.
long CGMUsbKeyCommonEx::GetCertInfo(int certType, char* out) {
    m_ulLastError = 0;
    QBX_TRACE(g_PluginTrace, 5, "GetCertInfo: certType %d\n", certType);
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    if (long r = GM_CheckDevice(slot, config)) return Fail(r);
    if (CK_RV rv = m_p11.Inter().OpenSession(slot)) return Fail(static_cast<long>(rv));
    uint64_t length = 0;
    if (long r = ListContainerNames(slot, &length)) return Fail(r);
    if (certType != kCertTypeSm2 && certType != kCertTypeRsa) return Fail(GM_E_PARAM);
    if (!out) return Fail(GM_E_PARAM);
    const uint32_t alg = certType == kCertTypeSm2 ? kAlgSm2 : kAlgRsa;
    long result = 0;
    if (long r = ForEachContainerState(length, [&](const ContainerState& st) {
            if (!st.certLen || st.alg != alg || st.pairType != kPairTypeSigning) return true;
            result = X_PackCertInfo(st.cert, st.certLen, out);
            return false;
        }))
        return Fail(r);
    return Fail(result);
}

// Builds "<32 upper-case hex digits>|<subject>|5" in a string and copies it only when it fits with
// its NUL, so a failure leaves out untouched. A 40-byte subject needs 32 + 1 + 40 + 2 + 1 = 76
// bytes.
long CGMUsbKeyCommonEx::X_PackCertInfo(const unsigned char* cert, uint32_t certLen, char* out) {
    unsigned char digest[16];
    char subject[kSubjectRoom + 1] = {};
    int subjectLength = kSubjectRoom;
    if (!CertPubKeyMD5(cert, certLen, digest) ||
        Ossl_ParseCertDN(cert, static_cast<int>(certLen), subject, &subjectLength) != 0 || subjectLength < 0)
        return GM_E_PARSEP7;
    std::string text;
    for (unsigned char b : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    text += '|';
    text.append(subject, static_cast<size_t>(subjectLength));
    text += "|5";
    if (text.size() + 1 > GM_CERTINFO_OUT_SIZE) return GM_E_PARSEP7;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// Splits at the first "||" only: "a||b||c" gives "a" and "b||c". A trailing "||" still counts as
// two parts, the second one empty.
int CGMUsbKeyCommonEx::X_P10_ParseCount(const std::string& text, std::string& first, std::string& second) {
    const size_t bar = text.find("||");
    if (bar == std::string::npos) {
        first = text;
        second.clear();
        return 1;
    }
    first = text.substr(0, bar);
    second = text.substr(bar + 2);
    return 2;
}
