/*
 * Turns an OpenSSL certificate into display text, along two separate paths. parseX509Cert fetches
 * single names through entryText, which converts them to UTF-8 and cuts them to size, and sends
 * the validity dates through ASN1_TIME_get and dateInFormat. getCertDN walks the whole subject
 * itself and refuses a text that is too long instead of cutting it. The certificate is only read,
 * and the names, entries and dates taken from it stay its property, so nothing of them is freed
 * here.
 */
#include "iOSCertificationUtils.h"

#include <openssl/objects.h>

#include "ASN1Time.h"

const char* const kCertAttrSubject = "kCertAttrSubject";
const char* const kCertAttrIssuer = "kCertAttrIssuer";
const char* const kCertAttrNotBefore = "kCertAttrNotBefore";
const char* const kCertAttrNotAfter = "kCertAttrNotAfter";

namespace {

constexpr size_t kNameRoom = 1024;  // a name's text and its terminating zero
// Unlike kNameRoom this counts no terminating zero: a text of exactly 1024 bytes still passes.
constexpr size_t kDnRoom = 1024;
constexpr size_t kBmpRoom = 256;

// s converted to UTF-8, or "" when OpenSSL cannot convert it.
std::string utf8Of(const ASN1_STRING* s) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    std::string out = n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
    // Also reached when the conversion failed and utf8 is still null, which OPENSSL_free accepts.
    OPENSSL_free(utf8);
    return out;
}

// text cut to at most room - 1 bytes, at the start of a UTF-8 sequence.
std::string fitted(std::string text, size_t room) {
    if (text.size() < room) return text;
    // text[n] is the first byte to go. If it continues a character, n steps back to that
    // character's lead byte, so the character goes as a whole: for two-byte characters and room
    // 1024, n moves from 1023 to 1022.
    size_t n = room - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    text.resize(n);
    return text;
}

// The UTF-8 text of the name's first entry of attribute nid, or nothing.
bool entryText(X509_NAME* name, int nid, std::string* text) {
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0) return false;
    *text = fitted(utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))), kNameRoom);
    return true;
}

std::string dateText(const ASN1_TIME* t) {
    const time_t seconds = ASN1_TIME_get(const_cast<ASN1_TIME*>(t), nullptr);
    return iOSCertificationUtils::dateInFormat(&seconds, "%Y-%m-%d %H:%M:%S");
}

const char* prefixOf(int nid) {
    switch (nid) {
        case NID_commonName: return "cn=";
        case NID_organizationalUnitName: return "ou=";
        case NID_organizationName: return "o=";
        case NID_countryName: return "c=";
        case NID_localityName: return "l=";
        case NID_stateOrProvinceName: return "s=";
        case NID_title: return "t=";
        default: return "";
    }
}

}  // namespace

int iOSCertificationUtils::parseX509Cert(X509* cert, CertProperties& properties) {
    std::string subject, issuer;
    entryText(X509_get_subject_name(cert), NID_commonName, &subject);
    X509_NAME* issuerName = X509_get_issuer_name(cert);
    // The organisation is tried only when there is no common name entry; one that converts to ""
    // is kept as the issuer.
    if (!entryText(issuerName, NID_commonName, &issuer)) entryText(issuerName, NID_organizationName, &issuer);
    properties[kCertAttrSubject] = subject;
    properties[kCertAttrIssuer] = issuer;
    properties[kCertAttrNotBefore] = dateText(X509_get0_notBefore(cert));
    properties[kCertAttrNotAfter] = dateText(X509_get0_notAfter(cert));
    return 0;
}

// Collects in a local text and assigns out as the last step, so the early returns need no undoing.
int iOSCertificationUtils::getCertDN(std::string& out, X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); i++) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        text += prefixOf(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        switch (ASN1_STRING_type(value)) {
            case V_ASN1_UTF8STRING:
            case V_ASN1_PRINTABLESTRING:
                text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                            static_cast<size_t>(ASN1_STRING_length(value)));
                text += ",";
                break;
            case V_ASN1_BMPSTRING: {
                const std::string utf8 = utf8Of(value);
                if (utf8.size() > kBmpRoom) return 1;
                text += utf8 + ",";
                break;
            }
            default:
                break;
        }
        // The extra byte is for the separator that is removed after the loop: "cn=" with 1021
        // bytes and "," makes 1025 and may go on.
        if (text.size() > kDnRoom + 1) return 1;
    }
    // Only the final separator goes: a last value left out leaves its prefix whole.
    if (!text.empty() && text.back() == ',') text.pop_back();
    // Still needed after the loop's check, which lets through 1025 bytes even if no "," ends them.
    if (text.size() > kDnRoom) return 1;
    out = text;
    return 0;
}

std::string iOSCertificationUtils::dateInFormat(const time_t* time, const char* format) {
    struct tm local{};
    char buffer[80] = {0};
    if (!time || !format || !localtime_r(time, &local)) return std::string();
    // strftime gives 0 when the text and its zero do not fit, and the buffer's content is then
    // unspecified; taking n bytes makes that "".
    const size_t n = strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}
