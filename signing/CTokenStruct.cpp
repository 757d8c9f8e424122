/*
 * Serialises PKCS#11 attributes into one flat byte vector and assembles from them the records kept
 * for a container and its key pair. AddU32, AddByte and AddText all end in Add, which alone
 * appends to m_bytes and returns the object so that calls chain. A builder starts with Head or
 * PairHead, adds the items particular to its record and, for key pair records, closes with Tail.
 * The order of these calls is the layout of the record, because nothing sorts or patches items
 * afterwards.
 */
#include "CTokenStruct.h"

#include <cstring>

#include "token/P11Record.h"

namespace Ulvex {

// A zero length leaves just the eight-byte header, and value may then be null. Otherwise value
// must not point into this same record, since the first insert can reallocate m_bytes.
// AddByte(CKA_TOKEN, 1) arrives here with length 1 and appends 01 00 00 00, 01 00 00 00, 01: nine
// bytes.
CTokenStruct& CTokenStruct::Add(uint32_t type, const void* value, uint32_t length) {
    unsigned char head[8];
    WriteLe32(head, type);
    WriteLe32(head + 4, length);
    m_bytes.insert(m_bytes.end(), head, head + sizeof head);
    const auto* v = static_cast<const unsigned char*>(value);
    if (length) m_bytes.insert(m_bytes.end(), v, v + length);
    return *this;
}

CTokenStruct& CTokenStruct::AddU32(uint32_t type, uint32_t value) {
    unsigned char le[4];
    WriteLe32(le, value);
    return Add(type, le, sizeof le);
}

CTokenStruct& CTokenStruct::AddByte(uint32_t type, uint8_t value) { return Add(type, &value, 1); }

CTokenStruct& CTokenStruct::AddText(uint32_t type, const char* text) {
    return Add(type, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

namespace {

constexpr uint8_t kTrue = 1;
constexpr uint32_t kKeyTypeRsa = 0, kKeyTypeSm2 = 3;
// 65537, most significant byte first as PKCS#11 big integers are, unlike the little-endian item
// headers.
constexpr unsigned char kExponent[] = {0x01, 0x00, 0x01};

uint32_t NameLength(const std::string& name) { return static_cast<uint32_t>(name.size()); }

// CKA_CLASS, then the container name: every record's first two items.
CTokenStruct Head(uint32_t objectClass, const std::string& name) {
    CTokenStruct r;
    r.AddU32(CKA_CLASS, objectClass).Add(CKA_VENDOR_CONTAINER_NAME, name.data(), NameLength(name));
    return r;
}

// The head of a key pair's record with its pair type, usage and index.
CTokenStruct PairHead(uint32_t objectClass, const KeyPairRecordInfo& info) {
    CTokenStruct r = Head(objectClass, info.containerName);
    r.AddByte(CKA_VENDOR_KEY_PAIR_TYPE, info.pairType)
        .AddByte(CKA_VENDOR_KEY_USAGE, info.usage)
        .AddByte(CKA_VENDOR_KEY_INDEX, info.keyIndex);
    return r;
}

// CKA_ID = the name, the label, CKA_TOKEN: every key pair record's last three items.
void Tail(CTokenStruct& r, const KeyPairRecordInfo& info, const char* label) {
    r.Add(CKA_ID, info.containerName.data(), NameLength(info.containerName))
        .AddText(CKA_LABEL, label)
        .AddByte(CKA_TOKEN, kTrue);
}

}  // namespace

CTokenStruct BuildContainerObject(const std::string& containerName) {
    CTokenStruct r = Head(CKO_DATA, containerName);
    r.AddByte(CKA_TOKEN, kTrue).AddByte(CKA_VENDOR_KEY_USAGE, 0xD7).AddText(CKA_VALUE, "ulvex-names");
    return r;
}

CTokenStruct BuildPrivateKeyObject(const KeyPairRecordInfo& info) {
    CTokenStruct r = PairHead(CKO_PRIVATE_KEY, info);
    r.AddU32(CKA_KEY_TYPE, info.sm2 ? kKeyTypeSm2 : kKeyTypeRsa);
    Tail(r, info, "prikey");
    return r;
}

CTokenStruct BuildPublicKeyObject(const KeyPairRecordInfo& info, const unsigned char* publicKey, uint32_t length) {
    CTokenStruct r = PairHead(CKO_PUBLIC_KEY, info);
    if (info.sm2) {
        r.Add(CKA_EC_POINT, publicKey, length);
    } else {
        // The caller supplies the modulus alone, without a sign byte or DER wrapping: 256 bytes
        // give CKA_MODULUS_BITS 2048.
        r.Add(CKA_PUBLIC_EXPONENT, kExponent, sizeof kExponent)
            .AddU32(CKA_MODULUS_BITS, length * 8)
            .Add(CKA_MODULUS, publicKey, length);
    }
    r.AddU32(CKA_KEY_TYPE, info.sm2 ? kKeyTypeSm2 : kKeyTypeRsa);
    Tail(r, info, "pubkey");
    return r;
}

CTokenStruct BuildCertObject(const KeyPairRecordInfo& info, const unsigned char* der, uint32_t length) {
    CTokenStruct r = PairHead(CKO_CERTIFICATE, info);
    r.Add(CKA_VALUE, der, length);
    Tail(r, info, "cert");
    return r;
}

}  // namespace Ulvex
