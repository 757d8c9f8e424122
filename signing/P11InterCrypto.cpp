// CP11Inter: session keys, the key's own cipher, the container's RSA keys, digests and PKCS #7.
#include <vector>

#include "P11Inter.h"
#include "P11Template.h"

using namespace Ulvex;

// Turns the class's cryptographic calls into PKCS#11 calls on the single session in m_session,
// once NEED_MODULE has left the method early if m_list cannot be dereferenced. Session keys are
// addressed by a handle the caller holds, container keys by name and key usage, looked up again
// through P11Finder on each call. Operations follow the PKCS#11 order of init, then run, and their
// progress lives in the session, so an unfinished one is still there for the next call. For
// ciphers, signatures and digests, out.length is the capacity on input and the bytes produced on
// success.
#define NEED_MODULE() \
    if (!m_list) return CKR_GENERAL_ERROR

namespace {
constexpr CK_ULONG kKeyTypeSm4 = 0x80001200;  // any other key type takes the 0x8011 mechanisms
constexpr CK_MECHANISM_TYPE kRsaPkcs = 0x1;

// The key type alone picks the mechanism and nothing is checked here: a value other than
// kKeyTypeSm4 gets 0x80110000 to generate and 0x80110002 to encipher, and the module decides
// whether they fit.
CK_MECHANISM_TYPE KeyGenMechanism(CK_ULONG keyType) { return keyType == kKeyTypeSm4 ? 0x80120000 : 0x80110000; }
CK_MECHANISM_TYPE CipherMechanism(CK_ULONG keyType) { return keyType == kKeyTypeSm4 ? 0x80120002 : 0x80110002; }

// A session key's template: class, type, not on the key, for both directions.
P11Template& SessionKey(P11Template& t, CK_ULONG keyType) {
    // Returns the caller's template so that more attributes can be chained, as ImportSessionKey
    // does with the value. CKA_TOKEN false makes a session object, which PKCS#11 destroys when its
    // session closes, so a handle is of no use after CloseSession.
    return t.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, keyType).byte(CKA_TOKEN, CK_FALSE)
        .byte(CKA_ENCRYPT, CK_TRUE).byte(CKA_DECRYPT, CK_TRUE);
}
}  // namespace

CK_RV CP11Inter::GenerateKey(CK_ULONG keyType, CK_OBJECT_HANDLE* handle) {
    NEED_MODULE();
    P11Template t;
    SessionKey(t, keyType);
    CK_MECHANISM mechanism = {KeyGenMechanism(keyType), nullptr, 0};
    return m_list->C_GenerateKey(m_session, &mechanism, t.get(), t.count(), handle);
}

CK_RV CP11Inter::ImportSessionKey(CK_ULONG keyType, const tag_H_DATA& value, CK_OBJECT_HANDLE* handle) {
    NEED_MODULE();
    P11Template t;
    SessionKey(t, keyType).data(CKA_VALUE, value);
    return m_list->C_CreateObject(m_session, t.get(), t.count(), handle);
}

CK_RV CP11Inter::ExportSessionKey(CK_OBJECT_HANDLE handle, tag_H_DATA& value) {
    NEED_MODULE();
    P11Finder find{*this};
    return find.read(handle, CKA_VALUE, value);
}

namespace {
// One multi-part pass of the key's own cipher: init (when asked), update, final (appended).
template <class Init, class Update, class Final>
CK_RV CipherPass(CK_SESSION_HANDLE s, Init init, Update update, Final final, CK_ULONG keyType, CK_OBJECT_HANDLE key,
                 bool doInit, bool doFinal, const tag_H_DATA& in, tag_H_DATA& out) {
    CK_MECHANISM mechanism = {CipherMechanism(keyType), nullptr, 0};
    // Without doInit the call continues the operation an earlier call left open in the session,
    // and key and keyType have no effect. A message in three pieces passes init with the first,
    // neither flag with the second and final with the third.
    if (doInit)
        if (CK_RV rv = init(s, &mechanism, key)) return rv;
    const CK_ULONG capacity = out.length;
    CK_ULONG length = capacity;
    if (CK_RV rv = update(s, in.data, in.length, out.data, &length)) return rv;
    if (doFinal) {
        // The final block goes right behind the update's output and may use only what is left: a
        // capacity of 64 with 48 bytes written leaves 16. The comparison keeps the unsigned
        // subtraction from wrapping when update reports more than the capacity, as a size query
        // with null out.data can.
        CK_ULONG rest = capacity > length ? capacity - length : 0;
        if (CK_RV rv = final(s, out.data ? out.data + length : nullptr, &rest)) return rv;
        length += rest;
    }
    out.length = length;
    return CKR_OK;
}

// One RSA operation with the container's key of a class.
template <class Init, class Run>
CK_RV RsaPass(P11Finder& find, CK_ULONG cls, uint8_t spec, const tag_H_DATA& name, Init init, Run run,
              const tag_H_DATA& in, tag_H_DATA& out) {
    CK_OBJECT_HANDLE key;
    // The key is looked up before init, so a missing key returns without starting an operation in
    // the session.
    if (CK_RV rv = find.one(cls, spec, name, &key)) return rv;
    CK_MECHANISM mechanism = {kRsaPkcs, nullptr, 0};
    if (CK_RV rv = init(find.s(), &mechanism, key)) return rv;
    CK_ULONG length = out.length;
    const CK_RV rv = run(find.s(), in.data, in.length, out.data, &length);
    // On an error out.length keeps the caller's capacity, even if the module put another number in
    // length.
    if (rv == CKR_OK) out.length = length;
    return rv;
}
}  // namespace

CK_RV CP11Inter::DevCipherEncrypt(CK_ULONG keyType, CK_OBJECT_HANDLE key, bool init, bool final,
                                  const tag_H_DATA& in, tag_H_DATA& out) {
    NEED_MODULE();
    return CipherPass(m_session, m_list->C_EncryptInit, m_list->C_EncryptUpdate, m_list->C_EncryptFinal, keyType, key,
                      init, final, in, out);
}

CK_RV CP11Inter::DevCipherDecrypt(CK_ULONG keyType, CK_OBJECT_HANDLE key, bool init, bool final,
                                  const tag_H_DATA& in, tag_H_DATA& out) {
    NEED_MODULE();
    return CipherPass(m_session, m_list->C_DecryptInit, m_list->C_DecryptUpdate, m_list->C_DecryptFinal, keyType, key,
                      init, final, in, out);
}

CK_RV CP11Inter::Encrypt(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& in, tag_H_DATA& out) {
    NEED_MODULE();
    P11Finder find{*this};
    return RsaPass(find, CKO_PUBLIC_KEY, spec, name, m_list->C_EncryptInit, m_list->C_Encrypt, in, out);
}

CK_RV CP11Inter::Decrypt(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& in, tag_H_DATA& out) {
    NEED_MODULE();
    P11Finder find{*this};
    return RsaPass(find, CKO_PRIVATE_KEY, spec, name, m_list->C_DecryptInit, m_list->C_Decrypt, in, out);
}

CK_RV CP11Inter::Sign(const tag_H_DATA& name, uint8_t spec, CK_MECHANISM_TYPE mechanismType, const tag_H_DATA& in,
                      tag_H_DATA& out, uint8_t parameter) {
    NEED_MODULE();
    P11Finder find{*this};
    CK_OBJECT_HANDLE key;
    if (CK_RV rv = find.one(CKO_PRIVATE_KEY, spec, name, &key)) return rv;
    // The mechanism carries the one-byte parameter whatever its type. It points at this call's own
    // copy, which lives until C_SignInit and C_Sign have returned.
    CK_MECHANISM mechanism = {mechanismType, &parameter, 1};
    if (CK_RV rv = m_list->C_SignInit(m_session, &mechanism, key)) return rv;
    CK_ULONG length = out.length;
    const CK_RV rv = m_list->C_Sign(m_session, in.data, in.length, out.data, &length);
    if (rv == CKR_OK) out.length = length;
    return rv;
}

CK_RV CP11Inter::Verify(const tag_H_DATA& name, uint8_t spec, CK_MECHANISM_TYPE mechanismType,
                        const tag_H_DATA& data, const tag_H_DATA& signature) {
    NEED_MODULE();
    // The container's own public key: a search by class alone would take any key of the token.
    P11Finder find{*this};
    CK_OBJECT_HANDLE key;
    if (CK_RV rv = find.one(CKO_PUBLIC_KEY, spec, name, &key)) return rv;
    CK_MECHANISM mechanism = {mechanismType, nullptr, 0};
    if (CK_RV rv = m_list->C_VerifyInit(m_session, &mechanism, key)) return rv;
    // The module's return value is the verdict: CKR_OK means the signature matches, and a mismatch
    // arrives as an error code like other failures.
    return m_list->C_Verify(m_session, data.data, data.length, signature.data, signature.length);
}

CK_RV CP11Inter::Digest(CK_MECHANISM_TYPE mechanismType, const tag_H_DATA& in, tag_H_DATA& out) {
    NEED_MODULE();
    CK_MECHANISM mechanism = {mechanismType, nullptr, 0};
    if (CK_RV rv = m_list->C_DigestInit(m_session, &mechanism)) return rv;
    CK_ULONG length = out.length;
    const CK_RV rv = m_list->C_Digest(m_session, in.data, in.length, out.data, &length);
    if (rv == CKR_OK) out.length = length;
    return rv;
}

CK_RV CP11Inter::PackageP7(bool binary, const tag_H_DATA& cert, const tag_H_DATA& sig, const tag_H_DATA& content,
                           tag_H_DATA& out) {
    NEED_MODULE();
    CK_ULONG size = 0;
    if (CK_RV rv = m_list->C_SignPKCS7(cert.data, cert.length, sig.data, sig.length, content.data, content.length,
                                       nullptr, &size))
        return rv;
    // Base64 turns 3 bytes into 4 characters, so doubling leaves room: a DER size of 300 asks for
    // 600, while its plain text takes 400.
    const CK_ULONG needed = binary ? size : 2 * size;
    if (!out.data) {
        out.length = needed;
        return CKR_OK;
    }
    if (out.length < needed) {
        out.length = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG derLength = size;
    if (CK_RV rv = m_list->C_SignPKCS7(cert.data, cert.length, sig.data, sig.length, content.data, content.length,
                                       out.data, &derLength))
        return rv;
    if (binary) {
        out.length = derLength;
        return CKR_OK;
    }
    // The DER now sits in out.data and is the encoder's input, so the text is built in a buffer of
    // its own and copied over the DER afterwards.
    std::vector<CK_BYTE> text(2 * size);
    CK_ULONG textLength = text.size();
    const CK_RV rv = m_list->C_Base64Encode(out.data, derLength, text.data(), &textLength);
    if (rv) return rv;
    if (textLength > out.length) return CKR_BUFFER_TOO_SMALL;
    std::memcpy(out.data, text.data(), textLength);
    out.length = textLength;
    return CKR_OK;
}
