/*
 * Builds a PKCS#10 certificate request from DER pieces kept in member byte arrays. The request
 * info gathers version, subject and public key; CPkcs10 wraps it with a signature algorithm and a
 * signature. Until both of those are set, CPkcs10 serializes only the bare request info, which is
 * the part that gets signed, and afterwards the same call yields the complete request. The
 * GetBytes methods return the size and write only when given a buffer, so a call with null tells
 * how much to allocate.
 */
#include <cstring>

#include "OpenAlg.h"
#include "OpenAlgIds.h"
#include "platform/Settings.h"

using ulvex_crypto::Bytes;
using ulvex_crypto::DerCat;
using ulvex_crypto::DerTlv;

namespace {
const Bytes kRsaSpkiAlg = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
// The lengths inside this head already count a 64-byte key behind it, so SetPubKey appends the key
// without encoding anything again. A key of another size would make them wrong.
const Bytes kSm2SpkiHead = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                            0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03, 0x42, 0x00, 0x04};
const Bytes kExponent65537 = {0x02, 0x03, 0x01, 0x00, 0x01};

// The version INTEGER of requests: standard 02 01 00 unless the CRYPTO_P10_VERSION setting
// asks for other bytes (the older form 02 00 is not valid DER).
Bytes VersionBytes() {
    Bytes v = ulvex::settings::getBytes("CRYPTO_P10_VERSION");
    // Two bytes is the minimum so that the older 02 00 form passes; an empty setting or one that
    // starts with another tag falls back to the standard version.
    if (v.size() < 2 || v[0] != 0x02) v = {0x02, 0x01, 0x00};
    return v;
}
}  // namespace

namespace OpenAlg {

CPkcs10_CertRequstInfo::CPkcs10_CertRequstInfo() : m_version(VersionBytes()) {}
CPkcs10_CertRequstInfo::~CPkcs10_CertRequstInfo() = default;

bool CPkcs10_CertRequstInfo::Init(int keyType, const unsigned char* cn, int cnLength, const unsigned char* ou,
                                  int ouLength, const unsigned char* o, int oLength, const unsigned char* key,
                                  int keyLength, const unsigned char*, int) {
    // Read again here, so a setting changed since construction still takes effect.
    m_version = VersionBytes();
    // The subject is replaced first, so a rejected key returns false with the new subject already
    // stored.
    return SetSubject_CN(cn, cnLength, ou, ouLength, o, oLength) && SetPubKey(keyType, key, keyLength);
}

bool CPkcs10_CertRequstInfo::SetSubject_CN(const unsigned char* cn, int cnLength, const unsigned char* ou,
                                           int ouLength, const unsigned char* o, int oLength) {
    Bytes rdns;
    const struct {
        int type;
        const unsigned char* v;
        int len;
    } parts[] = {{1, cn, cnLength}, {2, ou, ouLength}, {3, o, oLength}};
    for (const auto& p : parts) {
        // Absent parts are left out rather than encoded empty. With none present the subject is
        // the empty SEQUENCE 30 00.
        if (!p.v || p.len <= 0) continue;
        Bytes rdn = ConstructSubjectSet(p.type, p.v, p.len);
        rdns.insert(rdns.end(), rdn.begin(), rdn.end());
    }
    m_subject = DerTlv(0x30, rdns);
    return true;
}

ByteArray CPkcs10_CertRequstInfo::ConstructSubjectSet(int type, const unsigned char* value, int length) {
    // Last byte of the 2.5.4 attribute OID: 3 is commonName, 11 organizationalUnitName, 10
    // organizationName. Types other than 1 and 2 end up as organizationName.
    unsigned char attr = type == 1 ? 0x03 : type == 2 ? 0x0B : 0x0A;
    Bytes oid = {0x06, 0x03, 0x55, 0x04, attr};
    // Tag 0C is UTF8String and the bytes go in unconverted, so callers must pass UTF-8.
    Bytes str = DerTlv(0x0C, value, length > 0 ? static_cast<size_t>(length) : 0);
    return DerTlv(0x31, DerTlv(0x30, DerCat({&oid, &str})));
}

// Stores the whole SubjectPublicKeyInfo. A rejected key leaves the earlier m_publicKeyInfo in
// place.
bool CPkcs10_CertRequstInfo::SetPubKey(int keyType, const unsigned char* key, int keyLength) {
    if (!key) return false;
    if (keyType == KEYPAIR_SM2) {
        if (keyLength != 64) return false;
        m_publicKeyInfo = kSm2SpkiHead;
        m_publicKeyInfo.insert(m_publicKeyInfo.end(), key, key + 64);
        return true;
    }
    if (keyLength != 128 && keyLength != 256) return false;
    // The modulus at its full width behind a 00 byte, whatever its value: a request built with a
    // zero modulus keeps the room of the real one, which the key fills in place before it signs.
    Bytes padded = {0x00};
    padded.insert(padded.end(), key, key + keyLength);
    // For a 128-byte modulus this is 3 header bytes plus 129, or 132 bytes; the 5 exponent bytes
    // bring the content of the key SEQUENCE to 137 (hex 89).
    Bytes modulus = DerTlv(0x02, padded);
    Bytes rsaKey = DerTlv(0x30, DerCat({&modulus, &kExponent65537}));
    // A BIT STRING starts with its count of unused bits, here zero.
    Bytes bits = {0x00};
    bits.insert(bits.end(), rsaKey.begin(), rsaKey.end());
    Bytes bitString = DerTlv(0x03, bits);
    m_publicKeyInfo = DerTlv(0x30, DerCat({&kRsaSpkiAlg, &bitString}));
    return true;
}

int CPkcs10_CertRequstInfo::GetBytes(unsigned char* cursor) const {
    Bytes attrs(m_attributes, m_attributes + 2);
    Bytes all = DerTlv(0x30, DerCat({&m_version, &m_subject, &m_publicKeyInfo, &attrs}));
    // The caller must have room for the full size; no capacity is passed in.
    if (cursor) std::memcpy(cursor, all.data(), all.size());
    return static_cast<int>(all.size());
}

CPkcs10::~CPkcs10() = default;

bool CPkcs10::SetSignAlg(HASHTYPE flag) {
    const Bytes* id = ulvex_crypto::SignAlgIdOfFlag(flag);
    if (!id) return false;
    m_signAlg = *id;
    return true;
}

// The flag here picks only the encoding of the signature, so it has to agree with the one given to
// SetSignAlg.
bool CPkcs10::SetSignData(HASHTYPE flag, const unsigned char* signature, int length) {
    if (!signature) return false;
    Bytes bits = {0x00};
    if (flag == HASH_SM3) {
        // r is the first 32 bytes, s the 32 bytes from half the length.
        if (length < 64) return false;
        // Splitting at half the length also accepts padded halves: for 128 bytes, r is bytes 0 to
        // 31 and s is bytes 64 to 95.
        Bytes sig = ulvex_crypto::DerSm2Signature(signature, signature + length / 2);
        bits.insert(bits.end(), sig.begin(), sig.end());
    } else {
        if (length != 128 && length != 256) return false;
        bits.insert(bits.end(), signature, signature + length);
    }
    m_signature = DerTlv(0x03, bits);
    return true;
}

int CPkcs10::GetBytesLength() const { return GetBytes(nullptr); }

int CPkcs10::GetBytes(unsigned char* out) const {
    Bytes info(static_cast<size_t>(m_info.GetBytes(nullptr)));
    m_info.GetBytes(info.data());
    if (m_signAlg.empty() || m_signature.empty()) {
        if (out) std::memcpy(out, info.data(), info.size());
        return static_cast<int>(info.size());
    }
    Bytes all = DerTlv(0x30, DerCat({&info, &m_signAlg, &m_signature}));
    if (out) std::memcpy(out, all.data(), all.size());
    return static_cast<int>(all.size());
}

}  // namespace OpenAlg
