// Feeds outside bytes to SM2 decryption under a fixed key: as raw DER, as a ciphertext built from
// the bytes (C1 on the curve from a fuzzed x, fuzzed C3 and C2), and as a valid ciphertext with
// fuzzed bytes flipped. OpenSSL's DER parser is not instrumented, so the built forms reach the
// checks behind it.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Sm2.h"
#include "sm2_fuzz_key.h"

namespace {

void decrypt(const unsigned char* der, size_t size) {
    // The message can be no longer than the ciphertext, so size bytes are room enough.
    std::vector<unsigned char> message(size + 1);
    int n = SM2_decrypt((int)size, der, message.data(), sm2FuzzKey());
    if (n < 0 || (size_t)n > size) __builtin_trap();
}

// C1 = the curve point with the given x (when there is one), C3 and C2 from the input.
void decryptBuilt(const uint8_t* data, size_t size) {
    if (size < 34) return;
    const EC_GROUP* group = EC_KEY_get0_group(sm2FuzzKey());
    BIGNUM* x = BN_bin2bn(data, 32, nullptr);
    EC_POINT* p = EC_POINT_new(group);
    BIGNUM* y = BN_new();
    size_t hashLength = data[32] % 40;
    if (EC_POINT_set_compressed_coordinates(group, p, x, data[33] & 1, nullptr) &&
        EC_POINT_get_affine_coordinates(group, p, nullptr, y, nullptr) && size >= 34 + hashLength) {
        SM2_CIPHER* c = SM2_CIPHER_new();
        BN_to_ASN1_INTEGER(x, c->x);
        BN_to_ASN1_INTEGER(y, c->y);
        ASN1_OCTET_STRING_set(c->hash, data + 34, (int)hashLength);
        ASN1_OCTET_STRING_set(c->cipherText, data + 34 + hashLength, (int)(size - 34 - hashLength));
        unsigned char* der = nullptr;
        int n = i2d_SM2_CIPHER(c, &der);
        if (n > 0) decrypt(der, (size_t)n);
        OPENSSL_free(der);
        SM2_CIPHER_free(c);
    }
    BN_free(y);
    BN_free(x);
    EC_POINT_free(p);
}

// A real ciphertext of the first bytes, then the remaining bytes as (position, xor mask) pairs.
void decryptTampered(const uint8_t* data, size_t size) {
    if (size < 1) return;
    size_t messageLength = 1 + data[0] % 64;
    if (size < 1 + messageLength) return;
    std::vector<unsigned char> der(messageLength + 120);
    int n = SM2_encrypt((int)messageLength, data + 1, der.data(), sm2FuzzKey());
    if (n <= 0) __builtin_trap();
    std::vector<unsigned char> back(der.size());
    bool tampered = false;
    for (size_t i = 1 + messageLength; i + 1 < size; i += 2) {
        der[data[i] % n] ^= data[i + 1];
        tampered |= data[i + 1] != 0;
    }
    int m = SM2_decrypt(n, der.data(), back.data(), sm2FuzzKey());
    if (!tampered && (m != (int)messageLength || memcmp(back.data(), data + 1, messageLength) != 0)) __builtin_trap();
    if (m < 0 || m > n) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    switch (data[0] % 3) {
    case 0: decrypt(data + 1, size - 1); break;
    case 1: decryptBuilt(data + 1, size - 1); break;
    default: decryptTampered(data + 1, size - 1); break;
    }
    return 0;
}
