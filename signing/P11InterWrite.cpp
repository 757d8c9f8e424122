// CP11Inter: creating, importing, generating and deleting the objects of a container.
#include <cstring>
#include <initializer_list>

#include "P11Inter.h"
#include "P11Template.h"

using namespace Ulvex;

// Builds the attribute templates for a container's data objects, certificates and RSA keys and
// hands them to the module, or finds such objects and destroys them. What ties a container
// together is the name and key usage written into each object, which the deleters search by.
// C_CreateObject adds an object and does not overwrite one, so the methods that write first delete
// what they replace and go on whatever that deletion returns. The order of steps decides what is
// left on the token when a later call fails.
#define NEED_MODULE() \
    if (!m_list) return CKR_GENERAL_ERROR

namespace {
constexpr CK_MECHANISM_TYPE kRsaKeyPairGen = 0x0;
constexpr CK_ULONG kX509 = 0;
// These are arrays and not pointers, so the sizeof passed with them counts the text and its
// terminating zero: 5 for "cert", 7 for each key label.
const char kCertLabel[] = "cert", kPriLabel[] = "prikey", kPubLabel[] = "pubkey";

// Destroys every object the template finds (at most 10); destroy errors are not reported.
CK_RV DestroyAll(P11Finder& find, P11Template& t) {
    CK_OBJECT_HANDLE h[10];
    CK_ULONG n = 0;
    if (CK_RV rv = find.find(t, h, 10, &n)) return rv;
    // Finding nothing is a success here, as n stays 0 and the loop does not run. Matches beyond
    // the ten handles are left in place.
    for (CK_ULONG i = 0; i < n; ++i) find.f()->C_DestroyObject(find.s(), h[i]);
    return CKR_OK;
}
}  // namespace

CK_RV CP11Inter::CreateObject(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& value,
                              const tag_H_DATA& subject, bool isPrivate) {
    NEED_MODULE();
    // The result is dropped because a first write has nothing to delete and gets CKR_DATA_INVALID.
    // With all false only data objects of this name and usage go, so the container's keys and
    // certificates stay.
    DeleteObject(name, spec, false);
    P11Template t;
    t.ulong(CKA_CLASS, CKO_DATA).byte(CKA_TOKEN, CK_TRUE).byte(CKA_PRIVATE, isPrivate ? CK_TRUE : CK_FALSE)
        .data(CKA_SUBJECT, subject).data(CKA_VALUE, value).byte(CKA_VENDOR_KEY_USAGE, spec)
        .data(CKA_VENDOR_CONTAINER_NAME, name);
    CK_OBJECT_HANDLE h;
    return m_list->C_CreateObject(m_session, t.get(), t.count(), &h);
}

CK_RV CP11Inter::DeleteObject(const tag_H_DATA& name, uint8_t spec, bool all) {
    NEED_MODULE();
    P11Finder find{*this};
    P11Template t;
    // With all set, spec is ignored and the search goes by container name alone, taking in keys,
    // certificates and data objects of both usages.
    if (all)
        t.data(CKA_VENDOR_CONTAINER_NAME, name);
    else
        t.object(CKO_DATA, spec, name);
    CK_OBJECT_HANDLE h[10];
    CK_ULONG n = 0;
    if (CK_RV rv = find.find(t, h, 10, &n)) return rv;
    if (n == 0) return CKR_DATA_INVALID;
    // Private keys first, so that a failure leaves the container's certificate and public key.
    bool gone[10] = {};
    for (CK_ULONG i = 0; i < n; ++i) {
        // The start value matches no class tested here, so an object whose class cannot be read is
        // not taken for a private key. It falls into the first round of the loop below, with the
        // certificates and public keys.
        CK_ULONG cls = ~0ul, length = sizeof cls;
        if (find.read(h[i], CKA_CLASS, &cls, &length) != CKR_OK || cls != CKO_PRIVATE_KEY) continue;
        if (CK_RV rv = m_list->C_DestroyObject(m_session, h[i])) return rv;
        gone[i] = true;
    }
    // Then certificates and public keys, and the data objects (the container's name record among
    // them) last: what a cut deletion leaves is still listed by its name record, so that the next
    // clean-up of incomplete containers finds it.
    CK_RV first = CKR_OK;
    // The false round takes what is not a data object, the true round the data objects.
    for (bool data : {false, true})
        for (CK_ULONG i = 0; i < n; ++i) {
            if (gone[i]) continue;
            CK_ULONG cls = ~0ul, length = sizeof cls;
            const bool isData = find.read(h[i], CKA_CLASS, &cls, &length) == CKR_OK && cls == CKO_DATA;
            if (isData != data) continue;
            const CK_RV rv = m_list->C_DestroyObject(m_session, h[i]);
            gone[i] = true;
            // Unlike the private key loop, this one carries on after a failure, so that one
            // stubborn object does not keep the others. The caller gets the first error.
            if (rv && !first) first = rv;
        }
    return first;
}

CK_RV CP11Inter::DeleteKeyPair(const tag_H_DATA& name, uint8_t spec, bool both) {
    NEED_MODULE();
    P11Finder find{*this};
    P11Template pub;
    pub.object(CKO_PUBLIC_KEY, spec, name);
    if (CK_RV rv = DestroyAll(find, pub)) return rv;
    // Without both, the private key stays. ImportPubKey relies on this to replace a public key
    // beside an existing private one.
    if (!both) return CKR_OK;
    P11Template pri;
    pri.object(CKO_PRIVATE_KEY, spec, name);
    return DestroyAll(find, pri);
}

CK_RV CP11Inter::DeleteCert(const tag_H_DATA& name, uint8_t spec) {
    NEED_MODULE();
    P11Finder find{*this};
    P11Template t;
    t.object(CKO_CERTIFICATE, spec, name);
    return DestroyAll(find, t);
}

CK_RV CP11Inter::ImportCert(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& cert, const tag_H_DATA* subject) {
    NEED_MODULE();
    DeleteCert(name, spec);
    // Stands in for a null subject, so that the template is built the same way in both cases.
    const tag_H_DATA noSubject;
    P11Template t;
    t.ulong(CKA_CLASS, CKO_CERTIFICATE).byte(CKA_TOKEN, CK_TRUE).byte(CKA_PRIVATE, CK_FALSE)
        .text(CKA_LABEL, kCertLabel, sizeof kCertLabel).data(CKA_ID, name).ulong(CKA_CERTIFICATE_TYPE, kX509)
        .data(CKA_SUBJECT, subject ? *subject : noSubject).data(CKA_VALUE, cert).byte(CKA_VENDOR_KEY_USAGE, spec)
        .data(CKA_VENDOR_CONTAINER_NAME, name);
    CK_OBJECT_HANDLE h;
    return m_list->C_CreateObject(m_session, t.get(), t.count(), &h);
}

CK_RV CP11Inter::ImportPubKey(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& modulus,
                              const tag_H_DATA& exponent) {
    NEED_MODULE();
    DeleteKeyPair(name, spec, false);
    P11Template t;
    // Usages from 0x80 up make a session object that disappears with the session: spec 1 is stored
    // on the token, 0x81 is not.
    t.ulong(CKA_CLASS, CKO_PUBLIC_KEY).byte(CKA_TOKEN, spec < 0x80 ? CK_TRUE : CK_FALSE).byte(CKA_PRIVATE, CK_FALSE)
        .data(CKA_ID, name).ulong(CKA_KEY_TYPE, CKK_RSA).data(CKA_MODULUS, modulus)
        .data(CKA_PUBLIC_EXPONENT, exponent).byte(CKA_VENDOR_KEY_USAGE, spec).data(CKA_VENDOR_CONTAINER_NAME, name);
    CK_OBJECT_HANDLE h;
    return m_list->C_CreateObject(m_session, t.get(), t.count(), &h);
}

CK_RV CP11Inter::ImportPriKey(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& blob) {
    NEED_MODULE();
    // Nine equal slots: [unread u32][eight u32 lengths], then modulus, public exponent, private
    // exponent, the primes, the exponents and the coefficient, each from its slot's start.
    const uint64_t slot = blob.data ? blob.length / 9 : 0;
    // The first slot must hold the unread field and eight lengths, 4 + 8 * 4 = 36 bytes, so the
    // shortest blob accepted has 324. A null blob gives slot 0 and ends here too.
    if (slot < 36) return CKR_ARGUMENTS_BAD;
    tag_H_DATA part[8];
    for (int i = 0; i < 8; ++i) {
        uint32_t length;
        std::memcpy(&length, blob.data + 4 + 4 * i, 4);
        if (length > slot) return CKR_ARGUMENTS_BAD;
        // Part i sits in slot i + 1. With a blob of 2304 bytes a slot is 256, the modulus starts
        // at 256 and the coefficient at 2048, and the length check keeps each part inside its
        // slot. The parts point into blob, which must stay valid until both objects are created.
        part[i] = {blob.data + slot * (i + 1), length};
    }
    // Comes after the length checks, so a malformed blob leaves the existing pair untouched.
    DeleteKeyPair(name, spec, true);
    static const CK_ATTRIBUTE_TYPE kParts[8] = {CKA_MODULUS,  CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
                                                CKA_PRIME_1,  CKA_PRIME_2,         CKA_EXPONENT_1,
                                                CKA_EXPONENT_2, CKA_COEFFICIENT};
    P11Template pri;
    pri.ulong(CKA_CLASS, CKO_PRIVATE_KEY).byte(CKA_TOKEN, CK_TRUE).byte(CKA_PRIVATE, CK_TRUE)
        .text(CKA_LABEL, kPriLabel, sizeof kPriLabel).data(CKA_ID, name).ulong(CKA_KEY_TYPE, CKK_RSA);
    for (int i = 0; i < 8; ++i) pri.data(kParts[i], part[i]);
    pri.byte(CKA_VENDOR_KEY_USAGE, spec).data(CKA_VENDOR_CONTAINER_NAME, name);
    CK_OBJECT_HANDLE h;
    if (CK_RV rv = m_list->C_CreateObject(m_session, pri.get(), pri.count(), &h)) return rv;
    P11Template pub;
    pub.ulong(CKA_CLASS, CKO_PUBLIC_KEY).byte(CKA_TOKEN, CK_TRUE).byte(CKA_PRIVATE, CK_FALSE)
        .text(CKA_LABEL, kPubLabel, sizeof kPubLabel).data(CKA_ID, name).ulong(CKA_KEY_TYPE, CKK_RSA)
        .data(CKA_MODULUS, part[0]).data(CKA_PUBLIC_EXPONENT, part[1]).byte(CKA_VENDOR_KEY_USAGE, spec)
        .data(CKA_VENDOR_CONTAINER_NAME, name);
    return m_list->C_CreateObject(m_session, pub.get(), pub.count(), &h);
}

CK_RV CP11Inter::ImportP12Cert(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& cert,
                               const tag_H_DATA* subject, const tag_H_DATA& blob) {
    NEED_MODULE();
    if (CK_RV rv = ImportCert(name, spec, cert, subject)) return rv;
    const CK_RV rv = ImportPriKey(name, spec, blob);
    // A certificate without its key is not left behind. The caller still gets the key import's
    // error, not the result of this clean-up.
    if (rv) DeleteCert(name, spec);
    return rv;
}

CK_RV CP11Inter::GenerateKeyPair(const tag_H_DATA& name, uint8_t spec, CK_ULONG bits, tag_H_DATA* modulus,
                                 tag_H_DATA* exponent) {
    NEED_MODULE();
    // The old pair goes before the new one is made, so it is lost even if generation then fails.
    DeleteKeyPair(name, spec, true);
    static const CK_BYTE kExponent[] = {0x01, 0x00, 0x01};
    // The modulus size goes into the template as four bytes, whatever the width of CK_ULONG on the
    // platform.
    const uint32_t bits32 = static_cast<uint32_t>(bits);
    P11Template pub;
    pub.ulong(CKA_CLASS, CKO_PUBLIC_KEY).byte(CKA_TOKEN, CK_TRUE).byte(CKA_PRIVATE, CK_FALSE).data(CKA_ID, name)
        .ulong(CKA_KEY_TYPE, CKK_RSA).add(CKA_MODULUS_BITS, &bits32, 4).add(CKA_PUBLIC_EXPONENT, kExponent, 3)
        .text(CKA_LABEL, kPubLabel, sizeof kPubLabel).byte(CKA_VENDOR_KEY_USAGE, spec)
        .data(CKA_VENDOR_CONTAINER_NAME, name);
    P11Template pri;
    pri.ulong(CKA_CLASS, CKO_PRIVATE_KEY).byte(CKA_TOKEN, CK_TRUE).byte(CKA_PRIVATE, CK_TRUE).data(CKA_ID, name)
        .ulong(CKA_KEY_TYPE, CKK_RSA).byte(CKA_SIGN, CK_TRUE).text(CKA_LABEL, kPriLabel, sizeof kPriLabel)
        .byte(CKA_VENDOR_KEY_USAGE, spec).data(CKA_VENDOR_CONTAINER_NAME, name);
    CK_MECHANISM mechanism = {kRsaKeyPairGen, nullptr, 0};
    CK_OBJECT_HANDLE hPub, hPri;
    if (CK_RV rv = m_list->C_GenerateKeyPair(m_session, &mechanism, pub.get(), pub.count(), pri.get(), pri.count(),
                                             &hPub, &hPri))
        return rv;
    // The public key is read back only if both outputs are given; with one of them null, neither
    // is filled. A read error is returned with the new pair already on the token.
    if (!modulus || !exponent) return CKR_OK;
    P11Finder find{*this};
    if (CK_RV rv = find.read(hPub, CKA_MODULUS, *modulus)) return rv;
    return find.read(hPub, CKA_PUBLIC_EXPONENT, *exponent);
}
