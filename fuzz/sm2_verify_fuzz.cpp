// Feeds outside bytes to SM2 verification: as a DER signature under a fixed key, and as an
// uncompressed public point followed by a DER signature.
#include <stddef.h>
#include <stdint.h>

#include <openssl/ecdsa.h>

#include "Sm2.h"
#include "sm2_fuzz_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const unsigned char digest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    int digestLength = data[0] % 34;  // 33 is one byte too long
    switch ((data[0] >> 6) & 3) {
    case 0:
    case 1:
        SM2_verify(digest, digestLength, rest, (int)n, sm2FuzzKey());
        break;
    case 2: {
        unsigned char z[32];
        int zLength = 0;
        Ossl_Z_SM3(rest, (unsigned)n, reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH,
                   z, &zLength);
        break;
    }
    default: {
        if (n < 65) return 0;
        unsigned char z[32];
        int zLength = 0;
        Ossl_Z_SM3(rest, 65, reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, z,
                   &zLength);
        if (zLength != 32) return 0;
        EC_KEY* key = SM2_KEY_new_by_curve_name(SM2_CURVE_ALIAS_NID);
        EC_POINT* p = EC_POINT_new(EC_KEY_get0_group(key));
        if (EC_POINT_oct2point(EC_KEY_get0_group(key), p, rest, 65, nullptr) && EC_KEY_set_public_key(key, p))
            SM2_verify(digest, 32, rest + 65, (int)(n - 65), key);
        EC_POINT_free(p);
        EC_KEY_free(key);
        break;
    }
    }
    return 0;
}
