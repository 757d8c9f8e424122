// P11_TOKEN_ functions of random bytes, key pairs, stored records, RSA recovery, PKCS #7,
// Base64 and the bank signature.
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "BankSign.h"
#include "OsslBase64.h"
#include "OsslCert.h"
#include "OsslRsa.h"
#include "P11Token.h"
#include "P11TokenFrame.h"
#include "P11ObjectList.h"
#include "P11OwnLogin.h"
#include "P11TokenKeyMaterial.h"
#include "P11TokenState.h"
#include "UlvexT.h"

using namespace Ulvex;
using namespace p11token;

namespace {

// EXPORT_ROOM is the room offered to UlvexT_ExportPairKey. BLOB_MODULUS and BLOB_EXPONENT are byte
// offsets in the public blob; BLOB_MAX bounds both lengths, which keeps a modulus at 256 to 511
// from running into the exponent at 512.
enum : uint32_t { EXPORT_ROOM = 2304, BLOB_MODULUS = 256, BLOB_EXPONENT = 512, BLOB_MAX = 256 };

// The copy avoids an unaligned read. The bytes are taken in the host's order, so the value is
// little-endian only on a little-endian machine.
uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Copies n bytes to out when *outLength holds them; *outLength = n either way.
uint32_t CopyOut(const uint8_t* from, uint64_t n, uint8_t* out, uint64_t* outLength) {
    if (!outLength) return ULVEX_E_BADARG;
    const uint64_t room = *outLength;
    *outLength = n;
    // A null out is a size query: the length is stored above and the status is 0.
    if (!out) return 0;
    if (room < n) return P11_E_SMALLBUFFER;
    // The source may be the data pointer of an empty vector, which can be null, so memcpy is not
    // called for 0 bytes.
    if (n) std::memcpy(out, from, static_cast<size_t>(n));
    return 0;
}

// The signed bytes of signature under the public blob ("ME 3": modulus length at 4, exponent
// length at 8, modulus at 256, exponent at 512); -1 when it does not decrypt.
int RecoverInSoftware(const uint8_t* blob, const uint8_t* signature, uint32_t signatureLength, uint8_t* out) {
    const uint32_t nLength = Le32(blob + 4), eLength = Le32(blob + 8);
    // The blob comes without a length, so the caller must supply at least 512 bytes plus the
    // exponent. The limit on the modulus also bounds the result: RSA recovers no more bytes than
    // the modulus has, and the caller's buffer holds BLOB_MAX.
    if (nLength == 0 || nLength > BLOB_MAX || eLength == 0 || eLength > BLOB_MAX || signatureLength > nLength)
        return -1;
    return Ossl_RsaPublic_crypt(blob + BLOB_MODULUS, static_cast<int>(nLength), blob + BLOB_EXPONENT,
                                static_cast<int>(eLength), signature, signatureLength, out,
                                static_cast<int>(0x80000001));
}

}  // namespace

// The unnamed buffer and its length are not used; the random bytes come from UlvexT_GetRandBytes
// alone.
uint32_t P11_TOKEN_GenerateRandom(uint32_t slot, uint8_t*, uint32_t, uint8_t* out, uint32_t length) {
    return Frame("P11_TOKEN_GenerateRandom",
                 [&] { return static_cast<uint32_t>(UlvexT_GetRandBytes(slot, out, length)); });
}

// Takes no seed from its arguments: like P11_TOKEN_GenerateRandom, it asks UlvexT_GetRandBytes to
// fill out.
uint32_t P11_TOKEN_SeedRandom(uint32_t slot, uint8_t*, uint32_t, uint8_t* out, uint32_t length) {
    return Frame("P11_TOKEN_SeedRandom",
                 [&] { return static_cast<uint32_t>(UlvexT_GetRandBytes(slot, out, length)); });
}

// Generates a pair, then exports it by number to hand out the public part. A non-null retry takes
// the path that uses bits; a null one makes the fixed 256-bit elliptic-curve pair and ignores
// bits. A call with a null publicKey generates a pair as well, so asking for the size this way
// costs a key. *keyNumber is set before the export, so when a later step fails the caller still
// knows which pair was made.
uint32_t P11_TOKEN_GeneratePairKey(uint32_t slot, uint32_t bits, uint8_t* retry, uint32_t ignored, uint8_t* keyNumber,
                                   uint8_t* publicKey, uint64_t* publicKeyLength) {
    return Frame("P11_TOKEN_GeneratePairKey", [&]() -> uint32_t {
        // Checked before the generation, so that a bad argument leaves no pair behind whose number
        // nobody was told.
        if (!keyNumber || !publicKeyLength) return ULVEX_E_BADARG;
        uint32_t number = 0;
        if (retry) {
            Check(static_cast<uint32_t>(UlvexT_GeneratePairKey(slot, &number, bits, retry, ignored)));
        } else {
            // The elliptic-curve path (no public exponent): an SM2 pair of the signing key-pair type.
            uint8_t point[128];
            _S_DEV_KEYPAIRINFO info{};
            info.keyType = 1;
            info.bits = 256;
            info.hashFlags = SIGN_HASH_SM3;
            info.publicKey = point;
            // This buffer is not read afterwards; the public key the caller gets comes from the
            // export below, on both paths.
            info.publicKeyLength = sizeof point;
            Check(static_cast<uint32_t>(UlvexT_GeneratePairKeyEx(slot, 1, &info, &number, nullptr)));
        }
        // A generation that left no key number generated nothing.
        if (number == 0) return ULVEX_E_FAIL;
        *keyNumber = static_cast<uint8_t>(number);
        std::vector<uint8_t> answer(EXPORT_ROOM);
        uint32_t length = EXPORT_ROOM;
        Check(static_cast<uint32_t>(
            UlvexT_ExportPairKey(slot, number, retry ? 0x20000 : 0xA0000, answer.data(), &length)));
        std::vector<uint8_t> material;
        // The returned length is tested first because ExportedKeyMaterial trusts it as the size of
        // the buffer. For an elliptic-curve answer of 768 bytes whose count is 64, the 64 bytes
        // from offset 256 are taken and leave as 65 with the 04 in front.
        if (length > EXPORT_ROOM || !ExportedKeyMaterial(answer.data(), length, !retry, material))
            return ULVEX_E_FAIL;
        return CopyOut(material.data(), material.size(), publicKey, publicKeyLength);
    });
}

uint32_t P11_TOKEN_GeneratePairKey_1(uint32_t slot, uint32_t* keyNumber, uint32_t bits, uint8_t* retry,
                                     uint32_t ignored) {
    return Frame("P11_TOKEN_GeneratePairKey_1", [&]() -> uint32_t {
        if (!keyNumber) return ULVEX_E_BADARG;
        *keyNumber = 0;
        Check(static_cast<uint32_t>(UlvexT_GeneratePairKey(slot, keyNumber, bits, retry, ignored)));
        // The number was zeroed before the call, so a generation that returned 0 without storing a
        // number is told as a failure.
        return *keyNumber ? 0u : static_cast<uint32_t>(ULVEX_E_FAIL);
    });
}

uint32_t P11_TOKEN_GeneratePairKeyEx(uint32_t slot, uint32_t type, _S_DEV_KEYPAIRINFO* info, uint32_t* keyNumber,
                                     uint32_t* keyNumber2) {
    return Frame("P11_TOKEN_GeneratePairKeyEx", [&] {
        return static_cast<uint32_t>(UlvexT_GeneratePairKeyEx(slot, type, info, keyNumber, keyNumber2));
    });
}

uint32_t P11_TOKEN_ExportPairKey(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* out, uint32_t* length) {
    return Frame("P11_TOKEN_ExportPairKey",
                 [&] { return static_cast<uint32_t>(UlvexT_ExportPairKey(slot, keyNumber, flags, out, length)); });
}

uint32_t P11_TOKEN_ReadObjcet(uint32_t slot, uint32_t flags, uint32_t index, uint8_t* data, uint32_t* length) {
    return Frame("P11_TOKEN_ReadObjcet",
                 [&] { return static_cast<uint32_t>(UlvexT_ReadObject(slot, flags, index, data, length)); });
}

uint32_t P11_TOKEN_CreateTokenObjcet(uint32_t slot, uint32_t flags, uint32_t* index, uint8_t* record, uint32_t length,
                                     uint32_t keyMask) {
    return Frame("P11_TOKEN_CreateTokenObjcet", [&] {
        return static_cast<uint32_t>(UlvexT_CreateObject(slot, flags, index, record, length, keyMask));
    });
}

// Recovers the signed bytes from a signature. A nonzero keyNumber has the token do it with that
// key and ignores publicKey; keyNumber 0 takes publicKey as an "ME 3" blob and computes in
// software. Both ways end in recovered, so CopyOut applies the same size rules to them.
uint32_t P11_TOKEN_VerifyRecover(uint32_t slot, uint8_t keyNumber, uint8_t* publicKey, uint8_t* signature,
                                 uint32_t signatureLength, uint8_t* out, uint64_t* outLength) {
    return Frame("P11_TOKEN_VerifyRecover", [&]() -> uint32_t {
        if (!outLength || !signature) return ULVEX_E_BADARG;
        uint8_t recovered[BLOB_MAX];
        uint64_t n = 0;
        if (keyNumber) {
            uint32_t length = sizeof recovered;
            Check(static_cast<uint32_t>(
                UlvexT_RsaVerify(slot, keyNumber, 0, signature, signatureLength, recovered, &length)));
            // Clamped so that CopyOut cannot read beyond recovered, whatever length comes back.
            n = length > sizeof recovered ? sizeof recovered : length;
        } else {
            if (!publicKey) return ULVEX_E_NOTSUPPORTED;
            const int r = RecoverInSoftware(publicKey, signature, signatureLength, recovered);
            // Covers the -1 of a refused or failed recovery and a result of 0 bytes alike.
            if (r < 1) return P11_E_BADSIGNATURE;
            n = static_cast<uint64_t>(r);
        }
        return CopyOut(recovered, n, out, outLength);
    });
}

// Packs twice: the first pass has no output and gives only the size, the second writes. A null out
// ends after the first pass with that size, and a short buffer also gets it, together with
// P11_E_SMALLBUFFER.
uint32_t P11_TOKEN_SignPKCS7(uint8_t* certificate, uint32_t certificateLength, uint8_t* signature,
                             uint32_t signatureLength, uint8_t* content, uint32_t contentLength, uint8_t* out,
                             uint64_t* outLength) {
    return Frame("P11_TOKEN_SignPKCS7", [&]() -> uint32_t {
        if (!outLength) return ULVEX_E_BADARG;
        int needed = 0;
        if (Ossl_PackP7(certificate, certificateLength, signature, static_cast<int>(signatureLength), nullptr, &needed,
                        content, contentLength) != 1 ||
            needed <= 0)
            return ULVEX_E_FAIL;
        if (!out) {
            *outLength = static_cast<uint64_t>(needed);
            return 0;
        }
        if (*outLength < static_cast<uint64_t>(needed)) {
            *outLength = static_cast<uint64_t>(needed);
            return P11_E_SMALLBUFFER;
        }
        // Goes in as the size of the first pass and comes back as what was written, which is the
        // length the caller is told.
        int length = needed;
        if (Ossl_PackP7(certificate, certificateLength, signature, static_cast<int>(signatureLength), out, &length,
                        content, contentLength) != 1)
            return ULVEX_E_FAIL;
        *outLength = static_cast<uint64_t>(length);
        return 0;
    });
}

uint32_t P11_TOKEN_Base64Encode(uint8_t* in, uint64_t inLength, char* out, uint64_t* outLength) {
    return Frame("P11_TOKEN_Base64Encode", [&]() -> uint32_t {
        // The limit keeps the encoded size within an int: 0x3FFFFFFF bytes give 1431655764
        // characters and about 22 million line feeds. A null in is accepted only with length 0.
        if (!outLength || (!in && inLength) || inLength > 0x3FFFFFFF) return ULVEX_E_BADARG;
        // Four characters per three bytes and a line feed after every 64 characters and the last.
        const uint64_t chars = (inLength + 2) / 3 * 4;
        // For 100 bytes chars is 136 and the buffer 140: 136 characters, 2 feeds after the full
        // lines, 1 after the last line and 1 byte to spare.
        std::vector<char> text(static_cast<size_t>(chars + chars / 64 + 2));
        unsigned textLength = 0;
        Ossl_Base64Encode(in, static_cast<int>(inLength), text.data(), &textLength);
        return CopyOut(reinterpret_cast<const uint8_t*>(text.data()), textLength, reinterpret_cast<uint8_t*>(out),
                       outLength);
    });
}

uint32_t P11_TOKEN_Base64Decode(char* in, uint64_t inLength, uint8_t* out, uint64_t* outLength) {
    return Frame("P11_TOKEN_Base64Decode", [&]() -> uint32_t {
        if (!outLength || (!in && inLength) || inLength > 0x7FFFFFFF) return ULVEX_E_BADARG;
        // Three bytes for each whole group of four characters and three more for a started group:
        // 10 characters give 2 * 3 + 3 = 9.
        std::vector<uint8_t> data(static_cast<size_t>(inLength / 4 * 3 + 3));
        int dataLength = 0;
        // Empty input does not reach the decoder; dataLength stays 0 and the call succeeds with no
        // bytes.
        if (inLength && Ossl_Base64Decode(in, static_cast<int>(inLength), data.data(), &dataLength) != 1)
            return ULVEX_E_BADARG;
        const uint32_t r = CopyOut(data.data(), static_cast<uint64_t>(dataLength), out, outLength);
        // Decoded data may be secret, so the working copy is wiped before the vector frees it. The
        // status is kept in r so that this also happens after a size query or a short buffer.
        OPENSSL_cleanse(data.data(), data.size());
        return r;
    });
}

namespace {

// The bank signature's frame: failures are traced with where they were thrown.
template <class F>
uint32_t SignFrame(const char* name, F&& body) {
    try {
        return static_cast<uint32_t>(body());
    } catch (const CHVRException& e) {
        QBX_TRACE(g_TokenTrace, 5, "%s Error=%08X\n", name, e.GetCode());
        // Only this branch has a place to tell; for a CQbxException the code alone is traced.
        QBX_TRACE(g_TokenTrace, 5, "%s Info=\nFile:%s\nFunction:%s\nLine:%d\n", name, e.GetFile(), e.GetFunction(),
                  static_cast<int>(e.GetLine()));
        return e.GetCode();
    } catch (const QBX::CQbxException& e) {
        QBX_TRACE(g_TokenTrace, 5, "%s Error=%08X\n", name, e.GetCode());
        return e.GetCode();
    } catch (...) {
        // An exception of another type gives the same status as in Frame and leaves no trace line.
        return ULVEX_E_FAIL;
    }
}

}  // namespace

uint32_t P11_TOKEN_Sign_QELB(uint32_t slot, _S_DEV_SIGN_PARAM* request) {
    return SignFrame("P11_TOKEN_Sign_QELB", [&] {
        // The login is tested before the request goes on, so without it nothing is signed and the
        // caller gets the security status. Objects() also makes sure that the access object is
        // bound before it is used.
        if (!OwnLoginHolds(Objects().Access(), slot)) return uint32_t(ULVEX_SW_SECURITY);
        return UlvexT_RsaSign_varno(static_cast<int>(slot), request);
    });
}

// The key, flags and data come as separate arguments here, where P11_TOKEN_Sign_QELB passes one
// request structure on.
uint32_t P11_TOKEN_Sign_QELB_Token(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* data, uint32_t length,
                                   uint8_t* signature, uint32_t* signatureLength) {
    return SignFrame("P11_TOKEN_Sign_QELB_Token", [&] {
        return static_cast<uint32_t>(UlvexT_RsaSign(slot, keyNumber, flags, data, length, signature, signatureLength));
    });
}
