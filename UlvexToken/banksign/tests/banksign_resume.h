// Test helpers that finish a digest from a chaining state, as the key does: OpenSSL's own low-level
// contexts (the project's SM3 context for SM3, which OpenSSL does not expose).
#pragma once
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

#include "BankSignTypes.h"
#include "Sm3.h"

using Bytes = std::vector<unsigned char>;

// Gives the tests two ways to one digest: Resume loads a saved chaining state into a hash context
// and continues over the remainder, while EvpDigest with Md hashes the whole message at once, so
// equal results show that a split is right. Be32 and Be64 read the state's big-endian words for
// Resume. Sm2Pair makes a fresh key and uses EvpDigest to compute the Z that precedes an SM2 text.
inline uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint64_t Be64(const unsigned char* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

inline Bytes EvpDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// Finishes a digest from a chaining state after `hashed` bytes, then the remainder.
inline Bytes Resume(uint32_t flag, const unsigned char* s, uint64_t hashed, const Bytes& rest) {
    // Sized for the longest digest; the cases with a shorter one cut it to their own length.
    Bytes out(64);
    switch (flag) {
        case SIGN_HASH_MD5: {
            MD5_CTX c;
            MD5_Init(&c);
            // The state words are read big-endian here too, although MD5 itself uses little-endian
            // words.
            c.A = Be32(s), c.B = Be32(s + 4), c.C = Be32(s + 8), c.D = Be32(s + 12);
            // OpenSSL counts bits in two 32-bit halves, and the final padding encodes this count,
            // so the bytes hashed earlier must be in it: 128 bytes give Nl = 1024 and Nh = 0. The
            // count of buffered bytes stays zero from the init, so hashed must be a whole number
            // of blocks.
            c.Nl = static_cast<MD5_LONG>(hashed << 3), c.Nh = static_cast<MD5_LONG>(hashed >> 29);
            MD5_Update(&c, rest.data(), rest.size());
            MD5_Final(out.data(), &c);
            out.resize(16);
            break;
        }
        case SIGN_HASH_SHA1: {
            SHA_CTX c;
            SHA1_Init(&c);
            c.h0 = Be32(s), c.h1 = Be32(s + 4), c.h2 = Be32(s + 8), c.h3 = Be32(s + 12), c.h4 = Be32(s + 16);
            c.Nl = static_cast<SHA_LONG>(hashed << 3), c.Nh = static_cast<SHA_LONG>(hashed >> 29);
            SHA1_Update(&c, rest.data(), rest.size());
            SHA1_Final(out.data(), &c);
            out.resize(20);
            break;
        }
        case SIGN_HASH_SHA256: {
            SHA256_CTX c;
            SHA256_Init(&c);
            for (int i = 0; i < 8; ++i) c.h[i] = Be32(s + 4 * i);
            c.Nl = static_cast<SHA_LONG>(hashed << 3), c.Nh = static_cast<SHA_LONG>(hashed >> 29);
            SHA256_Update(&c, rest.data(), rest.size());
            SHA256_Final(out.data(), &c);
            out.resize(32);
            break;
        }
        case SIGN_HASH_SHA384:
        case SIGN_HASH_SHA512: {
            SHA512_CTX c;
            // The init also sets the output length that the final step uses to tell SHA-384 from
            // SHA-512, so it must match the flag even though the state words are replaced next.
            flag == SIGN_HASH_SHA384 ? SHA384_Init(&c) : SHA512_Init(&c);
            for (int i = 0; i < 8; ++i) c.h[i] = Be64(s + 8 * i);
            c.Nl = hashed << 3, c.Nh = 0;
            if (flag == SIGN_HASH_SHA384) {
                SHA384_Update(&c, rest.data(), rest.size());
                SHA384_Final(out.data(), &c);
                out.resize(48);
            } else {
                SHA512_Update(&c, rest.data(), rest.size());
                SHA512_Final(out.data(), &c);
            }
            break;
        }
        case SIGN_HASH_SM3: {
            // OpenSSL has no public SM3 context; the project's context carries the state and count.
            sm3_context c;
            SM3_Init(&c);
            for (int i = 0; i < 8; ++i) c.state[i] = Be32(s + 4 * i);
            // This context takes the count in bytes, not bits.
            c.total = static_cast<uint32_t>(hashed), c.count = 0;
            SM3_Update(&c, rest.data(), static_cast<int>(rest.size()));
            SM3_Final(&c, out.data());
            out.resize(32);
            break;
        }
    }
    return out;
}

// A flag not listed falls to SM3, so a wrong flag gives no error here.
inline const EVP_MD* Md(uint32_t flag) {
    switch (flag) {
        case SIGN_HASH_MD5: return EVP_md5();
        case SIGN_HASH_SHA1: return EVP_sha1();
        case SIGN_HASH_SHA256: return EVP_sha256();
        case SIGN_HASH_SHA384: return EVP_sha384();
        case SIGN_HASH_SHA512: return EVP_sha512();
        default: return EVP_sm3();
    }
}


// An SM2 key pair from OpenSSL, and Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) computed here.
struct Sm2Pair {
    Bytes xy;  // X || Y
    Bytes Z;
    Sm2Pair() {
        EC_KEY* key = EC_KEY_new_by_curve_name(NID_sm2);
        EC_KEY_generate_key(key);
        const EC_GROUP* g = EC_KEY_get0_group(key);
        unsigned char point[65];
        EC_POINT_point2oct(g, EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, point, 65, nullptr);
        // Drops the leading format byte of the uncompressed point.
        xy.assign(point + 1, point + 65);
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
        EC_GROUP_get_curve(g, p, a, b, nullptr);
        EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), x, y, nullptr);
        // ENTL is the bit length of the 16-byte ID: 16 * 8 = 128 = 0x0080.
        Bytes z = {0x00, 0x80};
        const char* id = "1234567812345678";
        z.insert(z.end(), id, id + 16);
        for (BIGNUM* v : {a, b, x, y}) {
            unsigned char buf[32];
            // Padding to 32 bytes keeps leading zeros; a shorter number would shift the fields
            // after it and change Z.
            BN_bn2binpad(v, buf, 32);
            z.insert(z.end(), buf, buf + 32);
        }
        z.insert(z.end(), xy.begin(), xy.end());
        Z = EvpDigest(EVP_sm3(), z);
        for (BIGNUM* v : {p, a, b, x, y}) BN_free(v);
        EC_KEY_free(key);
    }
};

