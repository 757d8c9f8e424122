/*
 * Runs one cipher operation per CK_DEVALG_DATA record: Init, then updates, then the final, which
 * wipes the record. Init finds the key by handle and picks a path by mechanism: RSA, SM2 on the
 * key, the key's block cipher, or an OpenSSL context. Between calls the record carries the context
 * or key blob it owns, the bytes waiting for a full block and the chaining block. Methods nest
 * while holding P11Lock(), so the lock must be re-entrant.
 */
#include "Alg/AlgCipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <vector>

#include "HVRException.h"
#include "OsslCipher.h"
#include "OsslDigest.h"
#include "OsslRsa.h"
#include "P11Lock.h"
#include "P11ObjectList.h"
#include "P11Record.h"
#include "P11TokenAccess.h"

namespace Ulvex {

// The constructor only stores the list's address, so this global does not depend on the list being
// constructed first.
CAlgCipher g_AlgCipher(&g_p11ObjectList);

uint32_t TokenMuitBLockCipher(CK_DEVALG_DATA* data, unsigned char* in, unsigned long length, unsigned char* out,
                              unsigned long* outLength) {
    return g_AlgCipher.TokenMuitBLockCipher(data, in, length, out, outLength);
}

namespace {
[[noreturn]] void Fail(uint32_t code, const char* message, const char* function, int line) {
    throw CHVRException(code, message, "UlvexToken/Alg/AlgCipher", function, uint32_t(line));
}
// A macro, so that __func__ and __LINE__ name the place that throws and not Fail itself.
#define ALG_THROW(code, message) Fail((code), (message), __func__, __LINE__)

constexpr uint32_t E_PARAM = 0xE0110001;
constexpr uint32_t E_MECHANISM = 0xE0110050;
constexpr uint32_t E_HANDLE = 0xE0110052;
constexpr uint32_t E_FAILED = 0xE0110053;
constexpr uint32_t E_NOT_INIT = 0xE0110054;
constexpr uint32_t E_SMALL = 0xE0110055;
constexpr uint32_t E_ENCRYPTED = 0xE0110056;
constexpr uint32_t E_LENGTH = 0xE0110057;
constexpr uint32_t E_MEMORY = 0xE0110058;

// Four slots of kComponent bytes: a header, then modulus, public exponent and private exponent at
// 256, 512 and 768.
constexpr size_t kSoftKeySize = 1024;
constexpr size_t kComponent = 256;


bool IsVendor(unsigned long m) {
    switch (m) {
        case 0x80110001: case 0x80110002: case 0x80110101: case 0x80110102:
        case 0x80120001: case 0x80120002: case 0x80120101: case 0x80120102:
            return true;
        default:
            return false;
    }
}

// Software mechanisms: crypto-layer type, padding, RC2, and the key lengths it takes.
struct SoftMech {
    unsigned long mechanism;
    int type;
    uint8_t padding;
    // True where the mechanism parameter must supply an IV.
    bool cbc;
};
// A _PAD entry shares its cipher type with the plain CBC one and differs only in padding. DES3
// entries name the three-key type; Init swaps in the two-key type for a 16-byte key.
const SoftMech kSoft[] = {
    {CKM_RC2_ECB, OSSL_RC2_ECB, 0, false},    {CKM_RC2_CBC, OSSL_RC2_CBC, 0, true},
    {CKM_RC2_CBC_PAD, OSSL_RC2_CBC, 1, true}, {CKM_RC4, OSSL_RC4, 0, false},
    {CKM_DES_ECB, OSSL_DES_ECB, 0, false},    {CKM_DES_CBC, OSSL_DES_CBC, 0, true},
    {CKM_DES_CBC_PAD, OSSL_DES_CBC, 1, true}, {CKM_DES3_ECB, OSSL_DES3_ECB, 0, false},
    {CKM_DES3_CBC, OSSL_DES3_CBC, 0, true},   {CKM_DES3_CBC_PAD, OSSL_DES3_CBC, 1, true},
};
// Null means the mechanism is not a software one, which Init reports as E_MECHANISM.
const SoftMech* FindSoft(unsigned long m) {
    for (const auto& s : kSoft)
        if (s.mechanism == m) return &s;
    return nullptr;
}
}  // namespace

// Wipes a fixed kSoftKeySize bytes, so it may only be given a blob of that size allocated with
// new[], as SoftKey_Init makes them.
void CAlgCipher::FreeSoftKey(unsigned char* blob) {
    if (!blob) return;
    OPENSSL_cleanse(blob, kSoftKeySize);
    delete[] blob;
}

// Releases what the record owns before wiping it, since the wipe also erases the pointers. The
// finished mark is set after the wipe, or it would be lost.
void CAlgCipher::Clear(CK_DEVALG_DATA* data, bool finished) {
    if (data->cipherCtx) EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(data->cipherCtx));
    FreeSoftKey(data->softKey);
    OPENSSL_cleanse(data, sizeof *data);
    if (finished) data->finished = 1;
}

// Reads the attributes straight into their slots of a zeroed blob. *blob is written only on
// success; the failing attribute paths free the partly filled key first.
uint32_t CAlgCipher::SoftKey_Init(unsigned long keyHandle, unsigned char withPrivate, unsigned char** blob) {
    P11Guard guard(P11Lock());
    unsigned char* key = new (std::nothrow) unsigned char[kSoftKeySize];
    if (!key) ALG_THROW(E_MEMORY, "Host Memory!");
    std::memset(key, 0, kSoftKeySize);
    const unsigned long types[3] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT};
    uint32_t lengths[3] = {0, 0, 0};
    try {
        QBX::CSmartPtr<CP11ObjectNode> node = m_list->GetObject(keyHandle);
        for (int i = 0; i < (withPrivate ? 3 : 2); i++) {
            // Component i lands in slot i + 1: the modulus at 256, the public exponent at 512.
            // Offering kComponent as the room keeps a value inside its slot.
            CK_ATTRIBUTE a{types[i], key + kComponent * (i + 1), kComponent};
            const uint32_t rv = node->GetAttribute(&a, 1);
            if (rv) {
                FreeSoftKey(key);
                return rv;
            }
            lengths[i] = uint32_t(a.ulValueLen);
        }
    } catch (const QBX::CQbxException& e) {
        FreeSoftKey(key);
        return e.GetCode();
    }
    // The tag takes bytes 0 to 3 without a terminator; the three lengths follow as little-endian
    // words at 4, 8 and 12, where ALG_EncryptUpdate reads the first two.
    std::memcpy(key, withPrivate ? "ME 4" : "ME 3", 4);
    WriteLe32(key + 4, lengths[0]);
    WriteLe32(key + 8, lengths[1]);
    WriteLe32(key + 12, withPrivate ? lengths[2] : uint32_t(kComponent));
    *blob = key;
    return 0;
}

uint32_t CAlgCipher::ALG_EncryptInit(CK_DEVALG_DATA* data, CK_MECHANISM* mechanism, unsigned long keyHandle) {
    return Init(data, mechanism, keyHandle, 1);
}

uint32_t CAlgCipher::ALG_DecryptInit(CK_DEVALG_DATA* data, CK_MECHANISM* mechanism, unsigned long keyHandle) {
    return Init(data, mechanism, keyHandle, 2);
}

// Builds the record from scratch for operation 1 (encrypt) or 2 (decrypt). The old flags are read
// before the wipe, so a new record must arrive zeroed: stray flag values would make Clear free
// garbage pointers.
uint32_t CAlgCipher::Init(CK_DEVALG_DATA* data, CK_MECHANISM* mechanism, unsigned long keyHandle,
                          uint8_t operation) {
    if (!data || !mechanism) ALG_THROW(E_PARAM, "Invalid Param!");
    P11Guard guard(P11Lock());
    QBX::CSmartPtr<CP11ObjectNode> node;
    try {
        m_list->GetObject(keyHandle, node);
    } catch (const QBX::CQbxException&) {
        ALG_THROW(E_HANDLE, "Invalid Handle!");
    }
    const unsigned long keyType = node->GetValue_ULong(CKA_KEY_TYPE, 0);

    // A record left running by an abandoned operation still owns its context and key blob.
    if (data->initialised && !data->finished) Clear(data, false);
    OPENSSL_cleanse(data, sizeof *data);
    // A shallow copy: pParameter still points at the caller's memory. The parameter bytes are used
    // up inside this call, and later steps read only the mechanism number.
    data->mechanism = *mechanism;
    data->keyHandle = keyHandle;
    data->slot = node->m_slotID;
    if (keyType != CKK_RSA && keyType != CKK_EC) {
        // The first GetValue asks for the size only, so that an oversized value is refused before
        // anything is copied into the fixed key array. A result of zero or less gives keyLength 0,
        // which both symmetric branches reject.
        const int64_t n = node->GetValue(CKA_VALUE, nullptr, 0, 0);
        if (n > int64_t(sizeof data->key)) ALG_THROW(E_PARAM, "Key Length Invalid!");
        if (n > 0) node->GetValue(CKA_VALUE, data->key, sizeof data->key, 1);
        data->keyLength = n > 0 ? uint64_t(n) : 0;
    }
    data->operation = operation;
    data->blockSize = 8;

    const unsigned long m = mechanism->mechanism;
    const unsigned char* param = static_cast<const unsigned char*>(mechanism->pParameter);
    // A null parameter counts as length 0, so the length checks below cover the null case too.
    const unsigned long paramLength = param ? mechanism->ulParameterLen : 0;

    if (m == CKM_RSA_PKCS) {
        data->keyIndex = node->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0);
        const int64_t modulus = node->GetValue(CKA_MODULUS, nullptr, 0, 0);
        // The limit is one blob slot: 256 bytes, a 2048-bit modulus. The modulus size then becomes
        // the output size that updates demand.
        if (modulus <= 0 || modulus > int64_t(kComponent)) ALG_THROW(E_FAILED, "Get Attribute Failed");
        data->blockSize = uint64_t(modulus);
        // A nonzero index selects the key pair on the device; otherwise the components are loaded
        // into a software blob that the record owns until Clear.
        if (data->keyIndex) {
            data->onKey = 1;
        } else {
            unsigned char* blob = nullptr;  // the record's field is unaligned: no pointer to it
            if (SoftKey_Init(keyHandle, operation == 2, &blob) != 0) ALG_THROW(E_HANDLE, "Invalid Handle!");
            data->softKey = blob;
        }
    } else if (m == CKM_SM2_ON_KEY) {
        data->keyIndex = node->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0);
        data->onKey = data->keyIndex != 0;
        data->blockSize = 16;
    } else if (IsVendor(m)) {
        // The mechanism number is read as bit fields. 0x80120101 has 0x12 in the third byte, so 32
        // key bytes; low byte 01, so CBC; bit 0x100 set, so padding. 0x80110002 gives 16 key
        // bytes, no chaining and no padding.
        const uint64_t need = (m & 0x00FF0000) == 0x00120000 ? 32 : 16;
        if (data->keyLength < need) ALG_THROW(E_PARAM, "Key Length Invalid!");
        data->onKey = 1;
        data->keyLength = need;
        data->blockSize = 16;
        data->cbc = (m & 0xFF) == 0x01;
        data->padding = (m & 0x100) != 0;
        // Without a parameter the chain block stays all zero from the wipe above.
        if (param) {
            if (paramLength < 16) ALG_THROW(E_PARAM, "Invalid Param!");
            std::memcpy(data->chain, param, 16);
        }
    } else if (const SoftMech* soft = FindSoft(m)) {
        int type = soft->type;
        const bool rc2 = type == OSSL_RC2_CBC || type == OSSL_RC2_ECB;
        const uint64_t keyLength = data->keyLength;
        // A 16-byte key selects two-key triple DES and 24 bytes the three-key type; other lengths
        // are refused.
        if (m == CKM_DES3_ECB || m == CKM_DES3_CBC || m == CKM_DES3_CBC_PAD) {
            if (keyLength == 16)
                type = m == CKM_DES3_ECB ? OSSL_DES2_ECB : OSSL_DES2_CBC;
            else if (keyLength != 24)
                ALG_THROW(E_PARAM, "Key Length Invalid!");
        } else if (type == OSSL_DES_CBC || type == OSSL_DES_ECB) {
            if (keyLength != 8) ALG_THROW(E_PARAM, "Key Length Invalid!");
        } else if (keyLength == 0 || (rc2 && keyLength > 128)) {
            ALG_THROW(E_PARAM, "Key Length Invalid!");
        }
        const unsigned char* iv = nullptr;
        // RC2 takes its effective key bits from the start of the parameter, or defaults to the
        // full key: 16 bytes give 128 bits. The memcpy avoids assuming that the parameter is
        // aligned.
        unsigned long effectiveBits = (unsigned long)(keyLength * 8);
        if (rc2 && paramLength >= sizeof(unsigned long)) std::memcpy(&effectiveBits, param, sizeof effectiveBits);
        if (soft->cbc) {
            // For RC2 the IV follows the effective bits, so with an 8-byte unsigned long the
            // parameter needs 16 bytes; the DES modes need just the 8-byte IV.
            const unsigned long ivAt = rc2 ? sizeof(unsigned long) : 0;
            if (paramLength < ivAt + 8) ALG_THROW(E_PARAM, "Invalid Param!");
            iv = param + ivAt;
        }
        if (rc2 && (effectiveBits == 0 || effectiveBits > 1024)) ALG_THROW(E_PARAM, "Invalid Param!");
        data->padding = soft->padding;
        data->cipherType = uint32_t(type);
        EVP_CIPHER_CTX* ctx = nullptr;
        const int ok = operation == 1 ? Ossl_EncryptInitEx(&ctx, type, data->key, iv, data->padding)
                                      : Ossl_DecryptInitEx(&ctx, type, data->key, iv, data->padding);
        if (ok != 1 || !ctx) ALG_THROW(E_FAILED, "Function Failed!");
        // Stored at once, so that from here on Clear frees the context if keying fails.
        data->cipherCtx = ctx;
        bool keyed = true;
        if (rc2) {
            keyed = Ossl_RC2_SetKey(ctx, int(keyLength), data->key, int(effectiveBits)) == 1;
        } else if (type == OSSL_RC4) {
            // RC4 keys vary in length, so the length is set first and the key loaded again under
            // it. The -1 leaves the direction as it was.
            keyed = EVP_CIPHER_CTX_set_key_length(ctx, int(keyLength)) == 1 &&
                    EVP_CipherInit_ex(ctx, nullptr, nullptr, data->key, nullptr, -1) == 1;
        }
        if (!keyed) {
            Clear(data, false);
            ALG_THROW(E_FAILED, "Function Failed!");
        }
        // OpenSSL reports 1 for a stream cipher such as RC4, so nothing is ever held back for it.
        data->blockSize = uint64_t(EVP_CIPHER_CTX_block_size(ctx));
    } else {
        OPENSSL_cleanse(data, sizeof *data);
        ALG_THROW(E_MECHANISM, operation == 1 ? "Invalid Mechanism!" : "Mechanism Invalid!");
    }
    // Set last, so a record whose Init threw is refused by the update and the final.
    data->initialised = 1;
    return 0;
}

// Checks the output room before any state changes, so a caller told E_SMALL can repeat the call
// with a larger buffer.
uint32_t CAlgCipher::ALG_EncryptUpdate(CK_DEVALG_DATA* data, unsigned char* in, unsigned long length,
                                       unsigned char* out, unsigned long* outLength) {
    if (!data) ALG_THROW(E_PARAM, "Invalid Param!");
    P11Guard guard(P11Lock());
    if (!data->initialised || data->finished) ALG_THROW(E_NOT_INIT, "Not Initialized!");
    if (!outLength || (!in && length)) ALG_THROW(E_PARAM, "Invalid Param!");
    // OpenSSL takes int lengths; the margin also leaves room for pending bytes in the sums below.
    if (length > uint64_t(INT_MAX) - 1024) ALG_THROW(E_PARAM, "Invalid Param!");
    const unsigned long m = data->mechanism.mechanism;
    // The size needed: RSA yields one modulus length, and 20 bytes under SM2 make two pieces, 226
    // bytes. For block ciphers, 5 pending plus 20 new bytes with a block of 16 give 16.
    const uint64_t block = data->blockSize ? data->blockSize : 1;
    uint64_t n;
    if (m == CKM_RSA_PKCS)
        n = block;
    else if (m == CKM_SM2_ON_KEY)
        n = (length + 15) / 16 * kSm2PieceOutput;
    else
        n = (data->pendingCount + length) / block * block;
    if (!out) {
        *outLength = n;
        return 0;
    }
    if (*outLength < n) ALG_THROW(E_SMALL, "Buffer too small!");

    if (m == CKM_SM2_ON_KEY) {
        if (!data->onKey) ALG_THROW(E_FAILED, "Function Failed!");
        uint64_t written = 0;
        // SM2 carries nothing over between calls: 20 bytes become pieces of 16 and 4, each
        // encrypted separately. Outputs are packed by their real lengths, so the total may be
        // below the size estimate.
        for (unsigned long at = 0; at < length; at += 16) {
            const uint32_t piece = uint32_t(length - at < 16 ? length - at : 16);
            uint32_t got = uint32_t(kSm2PieceOutput);
            const uint32_t rv = m_list->Access().EccEncrypt(data->slot, data->keyIndex, in + at, piece, out + written, &got);
            if (rv) ALG_THROW(rv, "Encrypt Failed!");
            // The room check allowed kSm2PieceOutput per piece; a longer reply would push later
            // pieces past the end of out.
            if (got > kSm2PieceOutput) ALG_THROW(E_FAILED, "Function Failed!");
            written += got;
        }
        *outLength = written;
        return 0;
    }
    if (m == CKM_RSA_PKCS) {
        if (data->onKey) {
            // The device interface counts in 32 bits, so a larger room is clamped rather than cut
            // to its low bits.
            uint32_t got = uint32_t(*outLength > 0xFFFFFFFFu ? 0xFFFFFFFFu : *outLength);
            const uint32_t rv = m_list->Access().RsaEncrypt(data->slot, data->keyIndex, in, uint32_t(length), out, &got);
            if (rv) ALG_THROW(rv, "Encrypt Failed!");
            *outLength = got;
            return 0;
        }
        const unsigned char* key = data->softKey;
        if (!key) ALG_THROW(E_FAILED, "Function Failed!");
        // Lengths come from the blob's header, and are checked against the slot size so that reads
        // stay within each slot.
        const uint32_t nLength = ReadLe32(key + 4), eLength = ReadLe32(key + 8);
        if (nLength > kComponent || eLength > kComponent) ALG_THROW(E_FAILED, "Function Failed!");
        const int r = Ossl_RsaPublic_crypt(key + 256, int(nLength), key + 512, int(eLength), in, unsigned(length), out,
                                           RSA_PKCS1_PADDING);
        if (r < 1) ALG_THROW(E_ENCRYPTED, "Encrypted Data Invalid!");
        *outLength = unsigned(r);
        return 0;
    }
    if (data->cipherCtx) {
        int got = 0;
        if (Ossl_EncryptUpdate(static_cast<EVP_CIPHER_CTX*>(data->cipherCtx), out, &got, in, int(length)) != 1)
            ALG_THROW(E_FAILED, "Function Failed!");
        // OpenSSL buffers the partial block itself; this count only mirrors it, so that size
        // answers stay right. With 8-byte blocks, 3 pending plus 10 new bytes leave 5.
        data->pendingCount = (data->pendingCount + length) % block;
        *outLength = unsigned(got);
        return 0;
    }
    // The key's block cipher: whole blocks go to the key, the rest waits for more input.
    const uint64_t pending = data->pendingCount;
    if (pending + length < block) {
        std::memcpy(data->pending + pending, in, length);
        data->pendingCount = pending + length;
        *outLength = 0;
        return 0;
    }
    // n is at least one block and pending is less than one, so n - pending cannot wrap. With 5
    // pending and 20 new bytes, 11 complete the block.
    std::vector<unsigned char> buffer(n);
    std::memcpy(buffer.data(), data->pending, pending);
    std::memcpy(buffer.data() + pending, in, n - pending);
    unsigned long got = *outLength;
    const uint32_t rv = TokenMuitBLockCipher(data, buffer.data(), n, out, &got);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (rv) ALG_THROW(rv, "Chipher Failed!");
    const uint64_t rest = pending + length - n;
    // Keeps the tail for the next call: in the same example the last 9 bytes, from in + 11.
    std::memcpy(data->pending, in + (n - pending), rest);
    data->pendingCount = rest;
    *outLength = got;
    return 0;
}

uint32_t CAlgCipher::ALG_EncrypFinal(CK_DEVALG_DATA* data, unsigned char* out, unsigned long* outLength) {
    if (!data) ALG_THROW(E_PARAM, "Invalid Param!");
    P11Guard guard(P11Lock());
    if (!data->initialised || data->finished) ALG_THROW(E_NOT_INIT, "Not Initialized!");
    const unsigned long m = data->mechanism.mechanism;
    // RSA and SM2 leave nothing to flush, so the call just ends the operation, even with a null
    // out or outLength.
    if (m == CKM_RSA_PKCS || m == CKM_SM2_ON_KEY) {
        if (outLength) *outLength = 0;
        Clear(data, true);
        return 0;
    }
    const uint64_t block = data->blockSize ? data->blockSize : 1;
    const uint64_t pending = data->pendingCount;
    uint64_t n = pending;
    // Padding always adds at least one byte: 9 pending bytes in a block of 16 give n = 16, and 0
    // pending bytes also give a full block.
    if (data->padding)
        n = (pending / block + 1) * block;
    else if (pending >= block)
        ALG_THROW(E_LENGTH, "Data Length Range Failed!");
    if (!outLength) ALG_THROW(E_PARAM, "Invalid Param!");
    if (!out) {
        *outLength = n;
        return 0;
    }
    // Thrown before anything is cleared, so the operation can still be finished with a larger
    // buffer.
    if (*outLength < n) ALG_THROW(E_SMALL, "Buffer too Small!");

    if (data->cipherCtx) {
        int got = int(n);
        EVP_CIPHER_CTX* ctx = static_cast<EVP_CIPHER_CTX*>(data->cipherCtx);
        // Clearing the field keeps Clear from freeing the context a second time.
        data->cipherCtx = nullptr;  // the final frees it
        const int ok = data->operation == 1 ? Ossl_EncryptFinal(ctx, out, &got) : Ossl_DecryptFinal(ctx, out, &got);
        if (ok != 1) {
            Clear(data, true);
            ALG_THROW(E_FAILED, "Function Failed");
        }
        *outLength = unsigned(got);
        Clear(data, true);
        return 0;
    }
    unsigned long got = 0;
    if (n) {
        std::vector<unsigned char> buffer;
        try {
            // Fills the block with the pad value first, then the pending bytes overwrite its
            // start. With 9 pending bytes of 16, the last 7 bytes each hold 7.
            buffer.assign(n, uint8_t(n - pending));
        } catch (const std::bad_alloc&) {
            Clear(data, true);
            ALG_THROW(E_MEMORY, "Host Memory!");
        }
        std::memcpy(buffer.data(), data->pending, pending);
        got = *outLength;
        const uint32_t rv = TokenMuitBLockCipher(data, buffer.data(), n, out, &got);
        OPENSSL_cleanse(buffer.data(), buffer.size());
        if (rv) {
            Clear(data, true);
            ALG_THROW(E_FAILED, "Function Failed!");
        }
    }
    *outLength = got;
    Clear(data, true);
    return 0;
}

// Returns a status instead of throwing, so that callers can wipe their buffers and the record
// first. The chain block in the record is updated as pieces complete, which lets a later call
// continue the same CBC stream.
uint32_t CAlgCipher::TokenMuitBLockCipher(CK_DEVALG_DATA* data, const unsigned char* in, unsigned long length,
                                          unsigned char* out, unsigned long* outLength) {
    if (!data || (!in && length) || !out || !outLength) return E_PARAM;
    P11Guard guard(P11Lock());
    // A private copy, because CBC encryption alters the input in place; it also allows in and out
    // to be the same buffer.
    std::vector<unsigned char> copy(in, in + length);
    const uint64_t block = 16;
    const unsigned long room = *outLength;
    unsigned long written = 0;
    uint32_t rv = 0;
    // 1000 bytes go out as 400, 400 and 200. As 400 is 25 blocks of 16, a cut never splits a
    // block.
    for (unsigned long at = 0; at < length; at += kKeyCipherPiece) {
        const unsigned long piece = length - at < kKeyCipherPiece ? length - at : kKeyCipherPiece;
        unsigned char* p = copy.data() + at;
        unsigned char lastIn[16] = {};
        const bool chained = data->cbc && piece >= block;
        // Saves the last ciphertext block for decryption, where it becomes the next chain value.
        if (chained) std::memcpy(lastIn, p + piece - block, block);
        // Only the first block of a piece takes the chain value here; this links the piece to the
        // one before it.
        if (chained && data->operation == 1)
            for (uint64_t i = 0; i < block; i++) p[i] ^= data->chain[i];
        uint32_t got = uint32_t(room - written);
        rv = m_list->Access().DevAlgCalc(data->slot, data->operation, uint32_t(data->mechanism.mechanism), data->key,
                                         p, uint32_t(piece), out + written, &got);
        // Leaves the loop rather than the method, so the copy is still wiped and *outLength still
        // tells how much was written.
        if (rv) break;
        // Checked before got is used: a larger count would place the chain read beyond out and
        // make the remaining room wrap around.
        if (got > room - written) {
            rv = E_SMALL;
            break;
        }
        if (chained && got >= block) {
            if (data->operation == 1) {
                // CBC chains on ciphertext, which is the output when encrypting and the saved
                // input when decrypting.
                std::memcpy(data->chain, out + written + got - block, block);
            } else {
                for (uint64_t i = 0; i < block; i++) out[written + i] ^= data->chain[i];
                std::memcpy(data->chain, lastIn, block);
            }
        }
        written += got;
    }
    OPENSSL_cleanse(copy.data(), copy.size());
    *outLength = written;
    return rv;
}

// There is no size query: a null out is an error. The room is compared with the real result
// length, once the digest has been made.
uint32_t CAlgCipher::X_CalcDigest(unsigned long mechanism, const unsigned char* data, unsigned long length,
                                  unsigned char* out, unsigned long* outLength, signed char raw) {
    if ((!data && length) || !out || !outLength) ALG_THROW(E_PARAM, "Invalid Param!");
    // SHA-1 is the fallback: a mechanism not listed below is hashed with it and not rejected.
    OSSL_HASHTYPE type = OSSL_HASH_SHA1;
    switch (mechanism) {
        case CKM_MD5_RSA_PKCS: type = OSSL_HASH_MD5; break;
        case CKM_SHA256_RSA_PKCS: type = OSSL_HASH_SHA256; break;
        case CKM_SHA384_RSA_PKCS: type = OSSL_HASH_SHA384; break;
        case CKM_SHA512_RSA_PKCS: type = OSSL_HASH_SHA512; break;
        default: break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digest, &digestLength, X_EVP_md(type), nullptr) != 1)
        ALG_THROW(E_FAILED, "Function Failed!");
    // The extra 32 bytes hold the DigestInfo header; for SHA-256 that is 19 bytes before the 32 of
    // the digest, 51 in all.
    unsigned char encoded[EVP_MAX_MD_SIZE + 32];
    int encodedLength = sizeof encoded;
    const unsigned char* result = digest;
    unsigned long resultLength = digestLength;
    if (!raw) {
        if (!Ossl_DigestEncode(type, encoded, &encodedLength, digest, int(digestLength)))
            ALG_THROW(E_FAILED, "Function Failed!");
        result = encoded;
        resultLength = unsigned(encodedLength);
    }
    if (*outLength < resultLength) ALG_THROW(E_SMALL, "Buffer too small!");
    std::memcpy(out, result, resultLength);
    *outLength = resultLength;
    return 0;
}

}  // namespace Ulvex
