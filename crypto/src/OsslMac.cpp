/*
 * Computes a four-byte CBC-MAC with AES-256 or SM4, and decrypts SM4 data. QELB_Mac pads a copy of
 * the message, encrypts it through Mac_Encrypt and keeps the start of the last cipher block.
 * Encryption and decryption both end in one helper, which returns 0 for success and 1 for failure,
 * the reverse of OpenSSL's convention.
 */
#include "OsslMac.h"

#include <openssl/crypto.h>

#include <cstring>

#include "OsslTypes.h"
#include "SmGlue.h"

namespace {

int Crypt(const EVP_CIPHER* cipher, int enc, int padding, const unsigned char* key, const unsigned char* data,
          unsigned length, unsigned char* out, unsigned* outLength) {
    if (!cipher || !key || !out || !outLength || (!data && length)) return 1;
    const unsigned char iv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    int ok = ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, enc) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, padding) == 1 &&
             EVP_CipherUpdate(ctx, out, &n1, data, static_cast<int>(length)) == 1 &&
             EVP_CipherFinal_ex(ctx, out + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return 1;
    *outLength = static_cast<unsigned>(n1 + n2);
    return 0;
}

}  // namespace

// Adds 0x80 and then zeros up to a multiple of 16. At least one byte is added, so 5 bytes become
// 16 and 16 become 32; the buffer needs up to 16 spare bytes.
int MAC_padding(unsigned char* buffer, unsigned* length) {
    unsigned n = *length;
    buffer[n++] = 0x80;
    while (n % 16) buffer[n++] = 0;
    *length = n;
    return 0;
}

void Mac_Xor(const unsigned char* a, const unsigned char* b, unsigned char* out) {
    for (int i = 0; i < 16; ++i) out[i] = a[i] ^ b[i];
}

int Mac_Encrypt(const unsigned char* key, const unsigned char* data, unsigned length, unsigned char* out,
                unsigned* outLength, const EVP_CIPHER* cipher) {
    return Crypt(cipher, 1, 0, key, data, length, out, outLength);
}

// The whole ciphertext passes through out, so out must hold the padded length although only 4
// bytes are returned. For a 20-byte message that is 32 bytes, and the MAC is taken from offset 16.
int QELB_Mac(const unsigned char* key, const unsigned char* data, unsigned length, unsigned char* out,
             unsigned* outLength, int type) {
    const EVP_CIPHER* cipher = type == OSSL_EX_AES256_CBC ? EVP_aes_256_cbc()
                               : type == OSSL_EX_SM4_CBC  ? ulvex_crypto::Sm4CbcCipher()
                                                          : nullptr;
    if (!cipher || !out || !outLength || (!data && length)) return 1;
    const size_t room = static_cast<size_t>(length) + 16;
    auto* padded = static_cast<unsigned char*>(OPENSSL_malloc(room));
    if (!padded) return 1;
    if (length) std::memcpy(padded, data, length);
    unsigned n = length;
    MAC_padding(padded, &n);
    unsigned written = 0;
    int r = Mac_Encrypt(key, padded, n, out, &written, cipher);
    OPENSSL_clear_free(padded, room);
    if (r != 0 || written < 16) return 1;
    // With a single block the source and destination are the same address, which memcpy does not
    // allow.
    std::memmove(out, out + written - 16, 4);
    *outLength = 4;
    return 0;
}

int Decrypt_SM4(const unsigned char* key, const unsigned char* data, unsigned length, unsigned char* out,
                unsigned* outLength, unsigned type, bool padding) {
    const EVP_CIPHER* cipher = type == OSSL_EX_SM4_CBC   ? ulvex_crypto::Sm4CbcCipher()
                               : type == OSSL_EX_SM4_ECB ? ulvex_crypto::Sm4EcbCipher()
                                                         : nullptr;
    return Crypt(cipher, 0, padding ? 1 : 0, key, data, length, out, outLength);
}
