// Helpers of the SM tests: hex text (tests/support/Hex.h), random bytes and OpenSSL's own SM algorithms as the reference.
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Hex.h"

namespace smtest {

using Bytes = std::vector<unsigned char>;

using ulvex::test::fromHex;
using ulvex::test::toHex;

inline Bytes randomBytes(size_t n) {
    Bytes b(n);
    if (n && RAND_bytes(b.data(), (int)n) != 1) throw std::runtime_error("RAND_bytes");
    return b;
}

inline BIGNUM* bnHex(const char* text) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, text);
    return b;
}

// OpenSSL's own SM3 over data (fetched by name, never the project's code).
inline Bytes opensslSm3(const Bytes& data) {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    Bytes out(32);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    EVP_MD_free(md);
    return out;
}

}  // namespace smtest
