// P11_TOKEN_ RSA signatures on the key and verifications on the key or in software.
#include <cstring>

#include <openssl/crypto.h>

#include "Alg/AlgCipher.h"
#include "OsslRsa.h"
#include "P11Defs.h"
#include "P11ObjectList.h"
#include "P11Token.h"
#include "P11TokenFrame.h"
#include "P11TokenState.h"
#include "UlvexT.h"

using Ulvex::g_AlgCipher;
using namespace p11token;

namespace {

enum : uint32_t {
    SIGNATURE_ROOM = 256,
    DIGEST_ROOM = 128,  // a SHA-512 DigestInfo (83 bytes) with room to spare
};

uint32_t HashFlag(unsigned long mechanism) {
    switch (mechanism) {
        case 0x1: return 0x400000;
        case 0x5: return 0x10000;
        case 0x6: return 0x20000;
        case 0x40: return 0x40000;
        case 0x41: return 0x80000;
        case 0x42: return 0x100000;
        default: return 0x200000;
    }
}

bool KeyHashes(unsigned long mechanism) {
    return mechanism == 0x6 || mechanism == 0x40 || mechanism == 0x41 || mechanism == 0x42;
}

// The 18-byte DER prefix of an MD5 DigestInfo.
const uint8_t kMd5Prefix[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

// The DER prefixes of the PKCS #1 DigestInfo of each hash that CKM_RSA_PKCS signs as given, with the
// key's hash flag (SHA-224 has none; the "as given" bit alone tells the key to add nothing).
struct DigestInfoPrefix {
    uint8_t prefix[19];
    uint8_t prefixLength;
    uint8_t digestLength;
    uint32_t hashFlag;
};
const DigestInfoPrefix kDigestInfos[] = {
    {{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}, 15, 20, 0x20000},
    {{0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1C},
     19, 28, 0},
    {{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
     19, 32, 0x40000},
    {{0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
     19, 48, 0x80000},
    {{0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
     19, 64, 0x100000},
};
// The DER prefix of an SM3 DigestInfo (1.2.156.10197.1.401), which the key adds for the SM3 flag.
const uint8_t kSm3Prefix[18] = {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C,
                                0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};
constexpr uint32_t AS_GIVEN = 0x20000000;

// What the key is given for CKM_RSA_PKCS over the caller's data, so that signing and verification
// agree: an MD5 DigestInfo's hash with the MD5 flag, a whole DigestInfo of another hash as given,
// any other data with the mechanism's flag f (SM3: the key puts the SM3 DigestInfo before it).
struct RsaPkcsInput {
    uint32_t flags;
    const uint8_t* input;
    uint32_t length;
    bool sm3Prefixed;
};
RsaPkcsInput RsaPkcsInputOf(const uint8_t* data, uint64_t length, uint32_t f) {
    if (length == 34 && std::memcmp(data, kMd5Prefix, sizeof kMd5Prefix) == 0) return {0x10000, data + 18, 16, false};
    for (const DigestInfoPrefix& d : kDigestInfos)
        if (length == uint64_t(d.prefixLength) + d.digestLength && std::memcmp(data, d.prefix, d.prefixLength) == 0)
            return {d.hashFlag | AS_GIVEN, data, static_cast<uint32_t>(length), false};
    return {f, data, static_cast<uint32_t>(length), (f & 0xFF0000) == 0x400000};
}

uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Wipes a local buffer when it goes.
struct Wiped {
    uint8_t bytes[SIGNATURE_ROOM];
    ~Wiped() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}  // namespace

uint32_t P11_TOKEN_Sign(uint64_t keyHandle, CK_MECHANISM* mechanism, uint8_t* data, uint64_t length,
                        uint8_t* signature, uint64_t* signatureLength) {
    return Frame("P11_TOKEN_Sign", [&]() -> uint32_t {
        if (!mechanism || !signatureLength || (!data && length) || length > 0xFFFFFFFFu)
            return Ulvex::ULVEX_E_BADARG;
        Ulvex::CP11ObjectList& list = Objects();
        unsigned long objectClass = 0;
        uint8_t canSign = 0, keyIndex = 0;
        CK_ATTRIBUTE need[] = {{Ulvex::CKA_CLASS, &objectClass, sizeof objectClass},
                               {Ulvex::CKA_SIGN, &canSign, 1},
                               {Ulvex::CKA_VENDOR_KEY_INDEX, &keyIndex, 1}};
        list.GetAttribute(keyHandle, need, 3, 1);
        if (objectClass != Ulvex::CKO_PRIVATE_KEY || keyIndex == 0) return Ulvex::ULVEX_E_NOTSUPPORTED;
        const uint32_t slot = static_cast<uint32_t>(list.GetSlotID(keyHandle));

        // The signature is as long as the modulus; asked for or too little room, the key is not used.
        CK_ATTRIBUTE modulus = {Ulvex::CKA_MODULUS, nullptr, 0};
        list.GetAttribute(keyHandle, &modulus, 1, 0);
        const uint64_t size = modulus.ulValueLen > 0 && modulus.ulValueLen <= SIGNATURE_ROOM ? modulus.ulValueLen
                                                                                               : SIGNATURE_ROOM;
        if (!signature) {
            *signatureLength = size;
            return 0;
        }
        if (*signatureLength < size) {
            *signatureLength = size;
            return P11_E_SMALLBUFFER;
        }
        // The login is checked by the signature itself, on its own connection (UlvexT_RsaSign).

        uint32_t f = HashFlag(mechanism->mechanism);
        if (mechanism->pParameter && mechanism->ulParameterLen && *static_cast<uint8_t*>(mechanism->pParameter))
            f |= 0x20000000;
        Wiped out;
        uint32_t outLength = SIGNATURE_ROOM;
        auto sign = [&](uint32_t flags, uint8_t* input, uint32_t inputLength) {
            outLength = SIGNATURE_ROOM;
            try {
                return static_cast<uint32_t>(
                    UlvexT_RsaSign(slot, keyIndex, flags, input, inputLength, out.bytes, &outLength));
            } catch (const QBX::CQbxException& e) {
                return e.GetCode();
            }
        };
        auto signDigest = [&](uint32_t flags, signed char raw) {
            uint8_t digest[DIGEST_ROOM];
            unsigned long digestLength = sizeof digest;
            Check(g_AlgCipher.X_CalcDigest(mechanism->mechanism, data, length, digest, &digestLength, raw));
            return sign(flags, digest, static_cast<uint32_t>(digestLength));
        };
        uint32_t r;
        if (KeyHashes(mechanism->mechanism)) {
            // The key signs a digest and adds its DigestInfo; it does not hash the data, which may
            // also be longer than its one-byte length. The digest is made here.
            r = signDigest(f & 0xFFFFFF, 1);
        } else if ((f & 0xFF0000) == 0x400000) {
            const RsaPkcsInput in = RsaPkcsInputOf(data, length, f);
            r = sign(in.flags, const_cast<uint8_t*>(in.input), in.length);
        } else {
            r = signDigest(f, 1);
        }
        Check(r);
        if (outLength > *signatureLength) {
            *signatureLength = outLength;
            return P11_E_SMALLBUFFER;
        }
        std::memcpy(signature, out.bytes, outLength);
        *signatureLength = outLength;
        return 0;
    });
}

uint32_t P11_TOKEN_Verify(uint32_t slot, uint8_t keyNumber, uint8_t* publicKey, CK_MECHANISM* mechanism,
                          uint8_t* signature, uint32_t signatureLength, uint8_t* data, uint64_t dataLength) {
    return Frame("P11_TOKEN_Verify", [&]() -> uint32_t {
        if (!mechanism || !signature || (!data && dataLength)) return Ulvex::ULVEX_E_BADARG;
        // Without a parameter the signed block of a hashing mechanism is its DigestInfo, as PKCS #1
        // signs it; a parameter's first byte chooses the bare digest (non-zero) or the DigestInfo.
        const signed char hashFlag =
            mechanism->pParameter && mechanism->ulParameterLen ? *static_cast<signed char*>(mechanism->pParameter) : 0;
        uint8_t digest[DIGEST_ROOM];
        const uint8_t* expected = data;
        uint64_t expectedLength = dataLength;
        switch (mechanism->mechanism) {
            case 0x5: case 0x6: case 0x40: case 0x41: case 0x42: {
                unsigned long length = sizeof digest;
                Check(g_AlgCipher.X_CalcDigest(mechanism->mechanism, data, dataLength, digest, &length, hashFlag));
                expected = digest;
                expectedLength = length;
                break;
            }
            case 0x1: {
                if (!RsaPkcsInputOf(data, dataLength, HashFlag(0x1)).sm3Prefixed) break;
                if (dataLength > sizeof digest - sizeof kSm3Prefix) return P11_E_BADSIGNATURE;
                std::memcpy(digest, kSm3Prefix, sizeof kSm3Prefix);
                if (dataLength) std::memcpy(digest + sizeof kSm3Prefix, data, static_cast<size_t>(dataLength));
                expected = digest;
                expectedLength = sizeof kSm3Prefix + dataLength;
                break;
            }
            case 0x80130000: break;
            default: return P11_E_MECHANISM;
        }
        // The signed block is recovered into a buffer of our own and must equal the expected one whole.
        uint8_t recovered[SIGNATURE_ROOM];
        uint64_t recoveredLength = 0;
        if (keyNumber) {
            uint32_t length = sizeof recovered;
            const uint32_t r = static_cast<uint32_t>(
                UlvexT_RsaVerify(slot, keyNumber, 0xFF0000, signature, signatureLength, recovered, &length));
            if (r) return r;
            recoveredLength = length;
        } else {
            if (!publicKey) return Ulvex::ULVEX_E_NOTSUPPORTED;
            const uint32_t nLength = Le32(publicKey + 4), eLength = Le32(publicKey + 8);
            if (nLength == 0 || nLength > SIGNATURE_ROOM || eLength == 0 || eLength > SIGNATURE_ROOM ||
                signatureLength > nLength)
                return P11_E_BADSIGNATURE;
            const int n = Ossl_RsaPublic_crypt(publicKey + 256, int(nLength), publicKey + 512, int(eLength), signature,
                                               signatureLength, recovered, static_cast<int>(0x80000001));
            if (n < 1) return P11_E_BADSIGNATURE;
            recoveredLength = static_cast<uint64_t>(n);
        }
        if (recoveredLength != expectedLength || recoveredLength > sizeof recovered ||
            std::memcmp(recovered, expected, static_cast<size_t>(recoveredLength)) != 0)
            return P11_E_BADSIGNATURE;
        return 0;
    });
}
