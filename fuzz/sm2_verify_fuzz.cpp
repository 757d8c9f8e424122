// Feeds outside bytes to SM2 verification under a fixed key: as a raw DER signature, as r and s
// taken from the bytes, as a real signature with fuzzed bytes flipped, and as a public point
// followed by a DER signature. OpenSSL's DER parser is not instrumented, so the built forms reach
// the checks behind it.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Sm2.h"
#include "sm2_fuzz_key.h"

namespace {

const unsigned char kDigest[33] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                   18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};

void checkResult(int r) {
    if (r < -1 || r > 1) __builtin_trap();
}

// r and s of up to 33 bytes each from the input.
void verifyBuilt(const uint8_t* data, size_t size) {
    if (size < 2) return;
    size_t rLength = data[0] % 34, sLength = data[1] % 34;
    if (size < 2 + rLength + sLength) return;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(data + 2, (int)rLength, nullptr), BN_bin2bn(data + 2 + rLength, (int)sLength, nullptr));
    checkResult(sm2_do_verify(kDigest, 32, sig, sm2FuzzKey()));
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig, &der);
    if (n > 0) checkResult(SM2_verify(kDigest, 32, der, n, sm2FuzzKey()));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
}

// A real signature of the digest, then the input as (position, xor mask) pairs.
void verifyTampered(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> good = [] {
        std::vector<unsigned char> s(SM2_MAX_DER_SIGNATURE);
        s.resize((size_t)SM2_sign(kDigest, 32, s.data(), sm2FuzzKey()));
        return s;
    }();
    if (good.empty()) __builtin_trap();
    std::vector<unsigned char> sig = good;
    bool tampered = false;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sig[data[i] % sig.size()] ^= data[i + 1];
        tampered |= data[i + 1] != 0;
    }
    int r = SM2_verify(kDigest, 32, sig.data(), (int)sig.size(), sm2FuzzKey());
    checkResult(r);
    if (!tampered && r != 1) __builtin_trap();
}

void verifyWithPoint(const uint8_t* data, size_t size) {
    unsigned char z[32];
    int zLength = 0;
    Ossl_Z_SM3(data, (unsigned)size, reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, z,
               &zLength);
    if (size < 65) return;
    EC_KEY* key = SM2_KEY_new_by_curve_name(SM2_CURVE_ALIAS_NID);
    EC_POINT* p = EC_POINT_new(EC_KEY_get0_group(key));
    if (EC_POINT_oct2point(EC_KEY_get0_group(key), p, data, 65, nullptr) && EC_KEY_set_public_key(key, p))
        checkResult(SM2_verify(kDigest, 32, data + 65, (int)(size - 65), key));
    EC_POINT_free(p);
    EC_KEY_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    switch (data[0] % 4) {
    case 0: checkResult(SM2_verify(kDigest, 32 + (data[0] >> 7), rest, (int)n, sm2FuzzKey())); break;
    case 1: verifyBuilt(rest, n); break;
    case 2: verifyTampered(rest, n); break;
    default: verifyWithPoint(rest, n); break;
    }
    return 0;
}
