/*
 * Wraps the library's DES, two-key triple DES and hash calls so that a failure or an unexpected
 * length becomes an exception instead of a return code. The cipher functions share one helper that
 * works in a wiped buffer, and the MAC is built from two of them.
 */
#include "PinCrypto.h"

#include <cstring>

#include <openssl/crypto.h>

#include "OsslCipher.h"
#include "OsslDigest.h"
#include "OsslTypes.h"
#include "QbxException.h"
#include "UlvexStatus.h"

namespace Ulvex {

CSecret::~CSecret() {
    // Wipes the bytes before the memory is released; OPENSSL_cleanse is used because the compiler
    // may drop a plain memset here.
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

namespace {
// Works on a copy, so out may be the same memory as in, and out is written only after the result
// has passed its checks. An expected length of 0 skips the length check.
void Crypt(bool encrypt, int type, const unsigned char* key, const unsigned char* in, unsigned int length,
           unsigned char* out, unsigned int expected) {
    // The extra 16 bytes leave room for the padding that encryption may add in place.
    CSecret buf(length + 16);
    if (length) std::memcpy(buf.data(), in, length);
    int n = encrypt ? ALG_Encrypt(buf.data(), static_cast<int>(length), key, type)
                    : ALG_Decrypt(buf.data(), static_cast<int>(length), key, type);
    if (n < 0 || (expected && static_cast<unsigned int>(n) != expected)) throw QBX::CQbxException(ULVEX_E_FAIL);
    std::memcpy(out, buf.data(), static_cast<size_t>(n));
}
const int kNoPad = static_cast<int>(ALG_NO_PADDING);
}  // namespace

void Des2EcbEncrypt(const unsigned char* key16, const unsigned char* in, unsigned int length, unsigned char* out) {
    Crypt(true, OSSL_DES2_ECB | kNoPad, key16, in, length, out, length);
}

void Des2EcbDecrypt(const unsigned char* key16, const unsigned char* in, unsigned int length, unsigned char* out) {
    Crypt(false, OSSL_DES2_ECB | kNoPad, key16, in, length, out, length);
}

void DesEcbEncrypt(const unsigned char* key8, const unsigned char* in, unsigned int length, unsigned char* out) {
    Crypt(true, OSSL_DES_ECB | kNoPad, key8, in, length, out, length);
}

unsigned int Des2CbcEncrypt(const unsigned char* key16, const unsigned char* in, unsigned int length,
                            unsigned char* out) {
    // Padding always adds 1 to 8 bytes, so 5 bytes become 8 and 8 become 16. The caller's out must
    // have that room.
    const unsigned int n = (length / 8 + 1) * 8;
    Crypt(true, OSSL_DES2_CBC, key16, in, length, out, n);
    return n;
}

void Sha1(const unsigned char* data, unsigned int length, unsigned char out[20]) {
    if (ALG_Digest(data, length, out, ALG_HASH_SHA1) != 20) throw QBX::CQbxException(ULVEX_E_FAIL);
}

void Md5(const unsigned char* data, unsigned int length, unsigned char out[16]) {
    if (ALG_Digest(data, length, out, 0) != 16) throw QBX::CQbxException(ULVEX_E_FAIL);
}

// Chains the blocks with single DES under the first 8 key bytes and uses triple DES only for the
// last one. For 16 bytes, block one gets DES and block two triple DES. The length must be a
// multiple of 8, as whole blocks are read; the caller does any padding.
void Mac3(const unsigned char* key16, const unsigned char* message, unsigned int length, unsigned char out[8]) {
    unsigned char h[8] = {0};
    for (unsigned int i = 0; i < length; i += 8) {
        for (int j = 0; j < 8; ++j) h[j] ^= message[i + j];
        if (i + 8 < length) DesEcbEncrypt(key16, h, 8, h);
    }
    Des2EcbEncrypt(key16, h, 8, out);
    OPENSSL_cleanse(h, sizeof h);
}

// A shorter key is extended at the end: 8 key bytes are followed by 8 fill bytes. An empty key
// gives 16 fill bytes, and a key over 16 bytes is refused, not cut.
void FillKey16(const unsigned char* key, unsigned int length, unsigned char fill, unsigned char out[16]) {
    if (length > 16 || (length && !key)) throw QBX::CQbxException(ULVEX_E_BADARG);
    std::memset(out, fill, 16);
    if (length) std::memcpy(out, key, length);
}

}  // namespace Ulvex
