// CGMUsbKeyCommonEx: removing containers whose certificates a new one replaces, after the user's
// PIN, and the deletion steps over a chosen list of containers and key pairs.
#include <cstring>
#include <string>

#include "GMUsbKeyCommonEx.h"
#include "OsslCert.h"
#include "PluginTrace.h"
#include "SignErrors.h"
#include "token/P11Token.h"

namespace {

constexpr int kDnRoom = 256;
constexpr uint32_t kDeleteKeyPair = 20;

tag_H_DATA NameData(const char* name, size_t length) {
    tag_H_DATA d;
    d.data = reinterpret_cast<unsigned char*>(const_cast<char*>(name));
    d.length = length;
    return d;
}

// der may be null, as when no second certificate was written; nothing then counts as equal.
// Comparing the lengths first keeps memcmp inside both buffers.
bool SameDer(const _st_delcerts& c, const unsigned char* der, uint32_t length) {
    return der && c.certLen == length && std::memcmp(c.cert, der, length) == 0;
}

// Subject and issuer of a certificate, each within kDnRoom bytes.
struct Names {
    char subject[kDnRoom] = {}, issuer[kDnRoom] = {};
    bool Read(const unsigned char* cert, uint32_t length) {
        return CGMUsbKeyCommonEx::X_GetCertSubjectAndIssuer(cert, length, subject, kDnRoom, issuer, kDnRoom);
    }
    // Exact text comparison: case, order and spacing all count, as both sides come from the same
    // parser. Subjects supplied from outside go through Normalise instead.
    bool operator==(const Names& o) const { return !std::strcmp(subject, o.subject) && !std::strcmp(issuer, o.issuer); }
};

// ", " read as "," so that a subject matches however its parts were joined.
std::string Normalise(std::string dn) {
    // Each erase drops one space and the search starts again, so a run of spaces after a comma
    // disappears entirely: "CN=a,  O=b" takes two rounds to become "CN=a,O=b". The loop ends
    // because every round shortens the text.
    for (size_t at; (at = dn.find(", ")) != std::string::npos;) dn.erase(at + 1, 1);
    return dn;
}

// Which public keys the container has: key usage 2 and 1.
struct PublicKeys {
    bool sign = false, exchange = false;
    // The null outputs make GetPubKeyInfo a mere test for presence. Any nonzero result counts as
    // absent, whatever its cause.
    PublicKeys(Ulvex::CUlvexP11& p11, const tag_H_DATA& name)
        : sign(p11.GetPubKeyInfo(name, P11_SPEC_SIGN, nullptr, nullptr) == 0),
          exchange(p11.GetPubKeyInfo(name, P11_SPEC_EXCHANGE, nullptr, nullptr) == 0) {}
    bool any() const { return sign || exchange; }
};

// Every object of the container when spec is 0 or it lacks one of its public keys, else that
// key usage's key pair and then its certificate. 0 or the helper's code.
uint32_t DeleteContainerKeys(Ulvex::CUlvexP11& p11, const tag_H_DATA& name, uint8_t spec, const PublicKeys& keys) {
    if (spec == 0 || !keys.sign || !keys.exchange) return p11.DeleteObject(name, spec, true);
    // A key pair that cannot be deleted keeps its certificate, because the failure returns before
    // DeleteCert.
    if (uint32_t r = p11.DeleteKeyPair(name, spec, true)) return r;
    return p11.DeleteCert(name, spec);
}

}  // namespace

bool CGMUsbKeyCommonEx::X_GetCertSubjectAndIssuer(const unsigned char* cert, uint32_t certLen, char* subject,
                                                  int subjectCapacity, char* issuer, int issuerCapacity) {
    // The parsers take these lengths as room and overwrite them, hence the local copies. The
    // issuer is not parsed when the subject fails.
    int subjectLength = subjectCapacity, issuerLength = issuerCapacity;
    return Ossl_ParseCertDN(cert, static_cast<int>(certLen), subject, &subjectLength) == 0 &&
           Ossl_ParseCertIssure(cert, static_cast<int>(certLen), issuer, &issuerLength) == 0;
}

long CGMUsbKeyCommonEx::X_DelCerts(uint32_t slot, DelCertList& candidates, const unsigned char* first,
                                   uint32_t firstLen, const unsigned char* second, uint32_t secondLen) {
    // Each pass removes the candidates with the written certificate's subject and issuer; a
    // candidate that is one of the written certificates stays.
    auto pass = [&](const unsigned char* cert, uint32_t certLen, bool skipSecond) -> long {
        Names written;
        if (!written.Read(cert, certLen)) return GM_E_OTHER;
        for (_st_delcerts& c : candidates) {
            if (c.deleted || SameDer(c, first, firstLen) || (skipSecond && SameDer(c, second, secondLen))) continue;
            Names old;
            // A candidate whose names cannot be read is left alone, since nothing shows that it is
            // being replaced.
            if (!old.Read(c.cert, c.certLen) || !(old == written)) continue;
            if (long r = X_DelKey_NoCert(slot, c.containerName, std::strlen(c.containerName), c.keySpec)) return r;
            // Set only after a successful removal, so the second pass does not try the same
            // container again and the caller can see what went, even when a later candidate fails.
            c.deleted = true;
        }
        return 0;
    };
    if (long r = pass(first, firstLen, false)) return r;
    return second && secondLen ? pass(second, secondLen, true) : 0;
}

// Opens the session and reads the device's configuration first, because X_InputPasswd needs the
// latter for its prompt. The PIN is asked for only when the container has a public key. The keys
// found before the prompt also decide, in DeleteContainerKeys, whether one usage or the whole
// container goes.
long CGMUsbKeyCommonEx::X_DelKey_NoCert(uint32_t slot, const char* containerName, size_t nameLength,
                                        uint8_t keySpec) {
    CP11Inter& p11 = m_p11.Inter();
    if (CK_RV rv = p11.OpenSession(slot)) return static_cast<long>(rv);
    _S_DEV_CONFIG config{};
    if (CK_RV rv = p11.GetDeviceInfo(slot, &config)) return static_cast<long>(rv);
    const tag_H_DATA name = NameData(containerName, nameLength);
    const PublicKeys keys(m_p11, name);
    if (keys.any())
        if (long r = X_InputPasswd(nullptr, slot, config)) return r;
    return DeleteContainerKeys(m_p11, name, keySpec, keys);
}

void CGMUsbKeyCommonEx::RemoveIncompleteContainers(uint32_t slot, bool withPrivateKeys) {
    uint64_t length = 0;
    if (ListContainerNames(slot, &length)) return;
    // Walks a copy, so that a refill of m_names during the deletions cannot invalidate the walk.
    const std::vector<unsigned char> names = m_names;
    ForEachContainerName(names, length, [&](const std::string& name) {
        const tag_H_DATA n = NameData(name.data(), name.size());
        bool privateKey = false, publicKey = false, certificate = false;
        // A failed query must end the walk: its flags would still be false, which reads below as a
        // container without a private key and would delete a good one. With withPrivateKeys set, a
        // private key alone is removed, while a private key with a certificate stays.
        if (m_p11.Inter().ContainerObjects(n, &privateKey, &publicKey, &certificate) != CKR_OK) return false;
        // No private key: what a removal or an enrolment cut left. A private key alone: an
        // enrolment cut before its public-key record.
        const bool incomplete = !privateKey || (withPrivateKeys && !publicKey && !certificate);
        if (!incomplete) return true;
        QBX_TRACE(g_PluginTrace, 5, "removing the records of an incomplete container\n");
        return m_p11.DeleteObject(n, 0, true) == 0;
    });
}

// Appends one record: name length in two big-endian bytes, name, usage, key index. A 300-byte name
// starts with 01 2C and takes 304 bytes. The limits are tested before the first push_back, so a
// refusal leaves no partial record, and records and keyIndexes stay in step.
bool CGMUsbKeyCommonEx::X_AddDelKeyInfo(_CSP_MULTI_CERTS_KEYID& list, const std::string& containerName,
                                        uint8_t keySpec, uint8_t keyIndex) {
    if (list.count >= _CSP_MULTI_CERTS_KEYID::kMaxKeys || containerName.size() > 0xFFFF) return false;
    list.records.push_back(static_cast<unsigned char>(containerName.size() >> 8));
    list.records.push_back(static_cast<unsigned char>(containerName.size()));
    list.records.insert(list.records.end(), containerName.begin(), containerName.end());
    list.records.push_back(keySpec);
    list.records.push_back(keyIndex);
    list.keyIndexes[list.count++] = keyIndex;
    return true;
}

long CGMUsbKeyCommonEx::X_FindSingleCert(uint32_t slot, const std::string& subject, _CSP_MULTI_CERTS_KEYID& list) {
    uint64_t length = 0;
    if (long r = ListContainerNames(slot, &length)) return r;
    const std::string wanted = Normalise(subject);
    // A visitor that returns false only stops the walk, which still reports 0, so a full list is
    // carried out through this variable.
    long result = 0;
    const long walked = ForEachContainerState(length, [&](const ContainerState& st) {
        char dn[513] = {};
        // One byte less than dn holds, which keeps the last zero as terminator.
        int dnLength = 512;
        if (!st.certLen || Ossl_ParseCertDN(st.cert, static_cast<int>(st.certLen), dn, &dnLength) != 0 ||
            Normalise(dn) != wanted)
            return true;
        // The walk goes on after a match: every certificate with this subject is collected, under
        // either usage. No match at all is not an error and leaves the list as it was.
        if (!X_AddDelKeyInfo(list, *st.name, st.spec, st.keyIndex)) {
            result = GM_E_OTHER;
            return false;
        }
        return true;
    });
    return walked ? walked : result;
}

long CGMUsbKeyCommonEx::X_FindDelCerts(uint32_t slot, const std::vector<std::string>& subjects,
                                       _CSP_MULTI_CERTS_KEYID& list) {
    for (const std::string& subject : subjects)
        if (long r = X_FindSingleCert(slot, subject, list)) return r;
    return 0;
}

// Works in two rounds after the PIN: first the key pairs by index through the token interface,
// then the container objects by name through PKCS#11. Nothing is rolled back, so a failure leaves
// the earlier deletions done.
long CGMUsbKeyCommonEx::X_DelAllKey_NoCert(uint32_t slot, const _S_DEV_CONFIG& config,
                                           const _CSP_MULTI_CERTS_KEYID& list) {
    if (long r = X_InputPasswd(nullptr, slot, config)) return r;
    if (m_p11.Inter().OpenSession(slot) != CKR_OK) return GM_E_NOKEY;
    // The key deletes one key pair per request.
    for (uint32_t i = 0; i < list.count; ++i) {
        uint8_t index[4] = {list.keyIndexes[i]};
        if (uint32_t s = P11_TOKEN_ManTokenParam(slot, kDeleteKeyPair, index)) return X_ToKenErrToQELB(s);
    }
    const std::vector<unsigned char>& r = list.records;
    for (size_t at = 0; at + 2 <= r.size();) {
        const size_t n = (size_t(r[at]) << 8) | r[at + 1];
        // Two bytes of length, n of name, one of usage and one of index must all be present. With
        // n = 5 the usage is at offset 7 and the next record at 9. A cut-off record ends the walk
        // without an error.
        if (at + 2 + n + 2 > r.size()) break;
        const tag_H_DATA name = NameData(reinterpret_cast<const char*>(&r[at + 2]), n);
        const uint8_t spec = r[at + 2 + n];
        at += 2 + n + 2;
        // The public keys are looked up afresh for each record, so a container listed under both
        // usages is judged the second time by what the first deletion left.
        if (uint32_t d = DeleteContainerKeys(m_p11, name, spec, PublicKeys(m_p11, name))) return X_ErrorConvert(d);
    }
    return 0;
}

long CGMUsbKeyCommonEx::X_ErrorConvert(uint32_t value) {
    switch (value) {
        case 0x20: return GM_E_PARAM;
        case 0x32: return GM_E_NOKEY;
        case 0x50: return GM_E_CANCELED;
        case 0xA4: return GM_E_LOCKED;
        case 0xC0: return 17;
        default: return GM_E_OTHER;
    }
}

// Whatever the token reports, the caller sees the one code GM_E_EXPORTPUBKEY.
long CGMUsbKeyCommonEx::X_ExportPubKey(uint32_t slot, uint32_t keyIndex, unsigned char* out, uint32_t* length) {
    if (!out || !length) return GM_E_EXPORTPUBKEY;
    if (P11_TOKEN_ExportPairKey(slot, keyIndex, 0, out, length) != 0) return GM_E_EXPORTPUBKEY;
    return 0;
}
