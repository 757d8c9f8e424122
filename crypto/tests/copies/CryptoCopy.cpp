// A library holding its own hidden copy of the crypto layer, as a deliverable does.
#include "OsslDigest.h"
#include "SmOpenssl.h"

extern "C" __attribute__((visibility("default"))) const EVP_MD* copy_add_sm3(int* result) {
    *result = OpenSSL_add_sm3_digest();
    return ulvex::sm::EVP_sm3();
}

extern "C" __attribute__((visibility("default"))) int copy_sm3_abc(unsigned char* out) {
    return ALG_Digest("abc", 3, out, ALG_HASH_SM3);
}
