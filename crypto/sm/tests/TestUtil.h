// Helpers of the SM tests: hex text, random bytes and OpenSSL's own SM algorithms as the reference.
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace smtest {

using Bytes = std::vector<unsigned char>;

inline Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back((unsigned char)std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string toHex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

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
