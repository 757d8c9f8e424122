// CSignPlugin: the module, the versions, the held text, the key's first certificate and the plain
// signature with its PKCS #7 forms.
#include "CSignPlugin.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "PinpadCall.h"
#include "language/HVRLocalized.h"
#include "pinpad/PadParam.h"
#include "platform/Paths.h"
#include "token/P11Token.h"

namespace {

// The token flag and the mechanism the plain signature uses.
constexpr CK_FLAGS kUserPinToBeChanged = 0x80000;
// The mechanism number PKCS #11 gives CKM_SHA1_RSA_PKCS. It hashes as part of signing, which is
// why X_RawSign passes the text itself and not a digest.
constexpr CK_MECHANISM_TYPE kSha1RsaPkcs = 6;

std::string Text(const char* key, const std::string& lcid) { return HVRLocalized::localizedStringForKey(std::string(key), lcid); }

// Copies the version with its NUL or nothing at all: "00202400" has 8 characters, so a capacity of
// 8 is refused and 9 is enough.
long CopyVersion(const char* version, char* out, size_t capacity) {
    if (!out) return CSignPlugin::SP_E_PARAM;
    const size_t n = std::strlen(version);
    if (capacity <= n) return CSignPlugin::SP_E_BUFFER;
    std::memcpy(out, version, n + 1);
    return 0;
}

// The signing object's PIN flows: PIN length 6 to maxPin, the language the "langId" preference's LCID.
PinpadRequest Request(uint32_t slot, uint32_t useType, uint8_t maxPin, void* callback, const std::string& lcid) {
    PinpadRequest request;
    request.slot = slot;
    request.useType = useType;
    request.minPin = 6;
    request.maxPin = maxPin;
    // atoi reads a decimal LCID, so "2052" gives 2052; text that does not start with a number
    // gives 0.
    request.language = std::atoi(lcid.c_str());
    request.languageType = 1;
    request.callback = callback;
    // The dialog shows the tries left and whether the key still has its factory PIN.
    _S_DEV_CONFIG config{};
    // A failed read is not an error here: the two fields keep the request's initial values and the
    // dialog still runs.
    if (P11_TOKEN_GetTokenInfo(slot, nullptr, &config) == 0) {
        // Bit 19 is the mask 0x80000, the same value as kUserPinToBeChanged, here taken from the
        // device configuration instead of the token flags.
        request.pinNotSet = (config.pinFlags >> 19) & 1;
        request.triesLeft = config.userPinInfo[2];
    }
    return request;
}

}  // namespace

std::string CSignPlugin::ModulePath() { return ulvex::paths::installDir() + "/libJ6P11_VARNO.so"; }

CSignPlugin::CSignPlugin() = default;

CSignPlugin::~CSignPlugin() { clean(); }

long CSignPlugin::Init() { return Result(Ulvex::CUlvexP11::X_ErrorConvert(m_p11.Inter().Init(ModulePath().c_str()))); }

long CSignPlugin::GetSlotList(CK_SLOT_ID* list, CK_ULONG* count) { return Result(m_p11.GetSlotList(list, count)); }

long CSignPlugin::OpenSession(CK_SLOT_ID slot) {
    return Result(Ulvex::CUlvexP11::X_ErrorConvert(m_p11.Inter().OpenSession(slot)));
}

long CSignPlugin::CloseSession() { return Result(Ulvex::CUlvexP11::X_ErrorConvert(m_p11.Inter().CloseSession())); }

long CSignPlugin::GetPVJVersion(char* out, size_t capacity) { return Result(CopyVersion("00202400", out, capacity)); }

long CSignPlugin::GetHVRVersion(char* out, size_t capacity) { return Result(CopyVersion("1.0.0.2", out, capacity)); }

// A NULL text is passed on with length 0, and the overload below refuses it because of the
// pointer.
long CSignPlugin::SetPlainText(const char* text) {
    return SetPlainText(reinterpret_cast<const unsigned char*>(text), text ? std::strlen(text) : 0);
}

long CSignPlugin::SetPlainText(const unsigned char* bytes, size_t length) {
    if (!bytes || length > kBufferSize) return Result(SP_E_PARAM);
    // Setting the same text again keeps the signature already held for it, so a caller may pass
    // the text on both the size query and the call that copies. A different text makes that
    // signature stale, and clean() drops it before the new text is stored.
    if (length != m_plainLength || std::memcmp(m_plain, bytes, length) != 0) {
        clean();
        std::memcpy(m_plain, bytes, length);
        m_plainLength = length;
    }
    return Result(0);
}

// Drops the text, its signature and the bank result together. The certificate, container name,
// usage and last error stay as they are.
void CSignPlugin::clean() {
    OPENSSL_cleanse(m_signature, sizeof m_signature);
    OPENSSL_cleanse(m_plain, sizeof m_plain);
    m_signatureLength = m_plainLength = 0;
    // The characters are wiped before clear(), which only resets the length. Taking element 0 is
    // valid for an empty string too, where the size makes this a wipe of zero bytes.
    OPENSSL_cleanse(&m_bankResult[0], m_bankResult.size());
    m_bankKey.clear();
    m_bankResult.clear();
}

long CSignPlugin::CopyText(const std::string& text, char* out, uint64_t* outLength) {
    if (!outLength) return Result(SP_E_PARAM);
    if (!out) {
        *outLength = text.size();
        return Result(0);
    }
    // The capacity is saved first because the needed length then replaces it, even when the copy
    // fails. For a text of 10 characters a capacity of 10 returns SP_E_BUFFER and reports 10; the
    // caller must come back with at least 11.
    const uint64_t capacity = *outLength;
    *outLength = text.size();
    if (capacity < text.size() + 1) return Result(SP_E_BUFFER);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return Result(0);
}

long CSignPlugin::ReadFirstCert(bool named) {
    std::vector<unsigned char> der(kBufferSize * 2);
    uint64_t derLength = der.size();
    char container[sizeof m_container] = {};
    uint8_t usage = 0;
    if (m_p11.EnumCertDNFromToken(container, sizeof container, der.data(), &derLength, &usage)) return SP_E_NOKEY;
    // With named set, a certificate whose container has no name counts as none, since X_RawSign
    // needs that name to address the key.
    if (derLength == 0 || (named && !container[0])) return SP_E_NOCERT;
    der.resize(derLength);
    // The members change only after the checks above, so a failed read leaves the previous
    // certificate, container and usage together.
    m_cert = std::move(der);
    std::memcpy(m_container, container, sizeof container);
    m_usage = usage;
    return 0;
}

long CSignPlugin::X_GetSignCert() {
    if (uint32_t rv = m_p11.P11_ChooseDevice(ModulePath().c_str())) return Result(rv);
    return Result(ReadFirstCert(false));
}

// The certificate is read from the key on each call, the size query included. Hex doubles the
// length: a certificate of 1000 bytes reports 2000 and needs a capacity of 2001.
long CSignPlugin::GetSignCert(char* out, uint64_t* outLength) {
    if (long r = X_GetSignCert()) return r;
    return CopyText(HexToStr(m_cert.data(), m_cert.size()), out, outLength);
}

// The first slot whose first certificate has a container name; its session stays open.
long CSignPlugin::ChooseCertificate(CK_SLOT_ID* chosen) {
    CP11Inter& p11 = m_p11.Inter();
    if (CK_RV rv = p11.Init(ModulePath().c_str())) return Ulvex::CUlvexP11::X_ErrorConvert(rv);
    CK_SLOT_ID slots[10];
    // Goes in as the room in slots and comes back as the number found; the loop also stops at 10,
    // so a larger count cannot lead past the array.
    CK_ULONG count = 10;
    if (uint32_t rv = m_p11.GetSlotList(slots, &count)) return rv;
    if (count == 0) return SP_E_NOKEY;
    for (CK_ULONG i = 0; i < count && i < 10; ++i) {
        // The session of the slot tried before is closed first, so that the one left open at the
        // end belongs to the chosen slot.
        p11.CloseSession();
        if (p11.OpenSession(slots[i]) != CKR_OK) continue;
        const long r = ReadFirstCert(true);
        // Only a missing or unnamed certificate moves the search to the next slot; a failed
        // listing ends it with SP_E_NOKEY.
        if (r == SP_E_NOCERT) continue;
        if (r == 0) *chosen = slots[i];
        return r;
    }
    p11.CloseSession();
    return SP_E_NOCERT;
}

long CSignPlugin::SetFirstPin(uint32_t slot) {
    const std::string lcid = HVRLocalized::GetLanguage(std::string("langId"));
    const uint32_t r = RunPinpad(Request(slot, PAD_TYPE_SETPIN, 20, reinterpret_cast<void*>(&P11_TOKEN_SetPIN), lcid));
    // Cancelling is the user's own decision and shows no message; other failures are reported
    // before the code goes back.
    if (r != 0 && r != PAD_E_CANCEL) {
        const std::string title = Text("STR_ID_SETPIN", lcid), text = title + Text("STR_ID_FAIL", lcid);
        PinpadMessage(title.c_str(), text.c_str(), true);
    }
    return static_cast<long>(r);
}

long CSignPlugin::X_verifyPin(uint32_t slot) {
    const uint32_t r = RunPinpad(Request(slot, PAD_TYPE_VERIFYPIN, 8, reinterpret_cast<void*>(&P11_TOKEN_Login),
                                         HVRLocalized::GetLanguage(std::string("langId"))));
    // The pad's codes become the class's own for removal, time-out and cancelling. Success, as 0,
    // and the remaining codes pass through the default branch.
    switch (r) {
        case PAD_E_REMOVED: return Result(SP_E_NOKEY);
        case PAD_E_TIMEOUT: return Result(SP_E_TIMEOUT);
        case PAD_E_CANCEL: return Result(SP_E_PIN_CANCELED);
        default: return Result(static_cast<long>(r));
    }
}

long CSignPlugin::X_RawSign(const char* text, size_t textLength) {
    // A NULL text signs the held one. SetPlainText has already recorded its failure, so
    // m_lastError is the code to return.
    if (text && SetPlainText(reinterpret_cast<const unsigned char*>(text), textLength)) return m_lastError;
    CK_SLOT_ID slot = 0;
    // Besides the slot this fills m_container and m_usage for the signing below and m_cert for
    // Package, so it must come before both.
    if (long r = ChooseCertificate(&slot)) return Result(r);
    CK_TOKEN_INFO info{};
    if (CK_RV rv = m_p11.Inter().GetTokenInfo(slot, &info)) return Result(Ulvex::CUlvexP11::X_ErrorConvert(rv));
    // A key that still wants its PIN changed gets a new one first; the PIN is then verified below
    // as for any other key.
    if (info.flags & kUserPinToBeChanged) {
        if (long r = SetFirstPin(static_cast<uint32_t>(slot))) return Result(r);
    }
    if (long r = X_verifyPin(static_cast<uint32_t>(slot))) return r;
    // In: the room in m_signature, 4096 bytes. Out: the length of the signature made.
    uint64_t length = sizeof m_signature;
    const uint32_t rv = m_p11.Sign(m_container, m_usage, kSha1RsaPkcs, 0, m_plain, m_plainLength, m_signature,
                                   &length);
    if (rv == 0xE011F003) {
        const std::string lcid = HVRLocalized::GetLanguage(std::string("langId"));
        PinpadMessage(Text("PAD_DISPLAY_SIGN_CAPTION", lcid).c_str(), Text("STR_PINPAD_TIMEOUT", lcid).c_str(), false);
    }
    if (rv) return Result(rv);
    // Set only after success, because RawSign and Package take a non-zero length to mean that a
    // signature is ready.
    m_signatureLength = length;
    return Result(0);
}

long CSignPlugin::RawSign(const char* text, size_t textLength, char* out, uint64_t* outLength) {
    if (text && SetPlainText(reinterpret_cast<const unsigned char*>(text), textLength)) return m_lastError;
    if (m_signatureLength == 0) {
        if (long r = X_RawSign(nullptr, 0)) return r;
    }
    // An RSA-2048 signature of 256 bytes becomes 512 hex characters and needs a capacity of 513.
    const long r = CopyText(HexToStr(m_signature, m_signatureLength), out, outLength);
    // Only a completed copy ends the signature's life. After a size query or a short buffer it
    // stays, so the next call does not ask for the PIN again.
    if (r == 0 && out) clean();
    return r;
}

long CSignPlugin::Package(bool attached, const char* text, size_t textLength, char* out, uint64_t* outLength) {
    if (text && SetPlainText(reinterpret_cast<const unsigned char*>(text), textLength)) return m_lastError;
    if (m_signatureLength == 0) {
        if (long r = X_RawSign(nullptr, 0)) return r;
    }
    const tag_H_DATA cert{m_cert.data(), m_cert.size()}, sig{m_signature, m_signatureLength};
    // An empty content makes the detached form; the signature itself is the same for both forms.
    const tag_H_DATA content{attached ? m_plain : nullptr, attached ? m_plainLength : 0};
    tag_H_DATA size{};
    // The first call, with an empty output, gives the length to allocate; the second fills the
    // buffer and sets the length actually used, which bounds the text copied out.
    if (uint32_t rv = m_p11.PackagePKCS7(false, cert, sig, content, size)) return Result(rv);
    std::vector<unsigned char> base64(size.length);
    tag_H_DATA p7{base64.data(), base64.size()};
    if (uint32_t rv = m_p11.PackagePKCS7(false, cert, sig, content, p7)) return Result(rv);
    const long r = CopyText(std::string(reinterpret_cast<char*>(base64.data()), p7.length), out, outLength);
    if (r == 0 && out) clean();
    return r;
}

long CSignPlugin::AttachedSign(const char* text, size_t textLength, char* out, uint64_t* outLength) {
    return Package(true, text, textLength, out, outLength);
}

long CSignPlugin::DetachedSign(const char* text, size_t textLength, char* out, uint64_t* outLength) {
    return Package(false, text, textLength, out, outLength);
}

// Writes the high half of each byte first: 0xA3 gives 'a' then '3'.
std::string CSignPlugin::HexToStr(const unsigned char* bytes, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex(2 * length, '0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = kHex[bytes[i] >> 4];
        hex[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    return hex;
}
