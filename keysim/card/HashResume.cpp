/*
 * Finishes a digest from the middle of a message. resumeDigest loads the chaining words and the
 * length so far into a freshly initialised context, then hashes the rest and pads as usual.
 * initialState writes out the words of an untouched context in the same layout, so resuming from
 * it with a count of zero gives the ordinary digest of the rest.
 */
#include "HashResume.h"

#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "Sm3Resume.h"

namespace keysim {

namespace {

// Each DigestInfo prefix ends in the digest's length, 0x14 for SHA-1's 20 bytes, so the digest can
// be appended directly.
const HashKind kKinds[] = {
    {0x20, "SHA1", 20, 64, "3021300906052b0e03021a05000414", 20},
    {0x21, "MD5", 16, 64, "3020300c06082a864886f70d020505000410", 16},
    {0x22, "SHA256", 32, 64, "3031300d060960864801650304020105000420", 32},
    {0x23, "SHA384", 64, 128, "3041300d060960864801650304020205000430", 48},
    {0x24, "SHA512", 64, 128, "3051300d060960864801650304020305000440", 64},
    {0x06, "SM3", 32, 64, "3030300c06082a811ccf5501831105000420", 32},
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
void put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& o, uint64_t v) {
    put32(o, uint32_t(v >> 32));
    put32(o, uint32_t(v));
}

}  // namespace

const HashKind* hashKind(uint8_t id) {
    for (const HashKind& k : kKinds)
        if (k.id == id) return &k;
    return nullptr;
}

bool resumeDigest(const HashKind& kind, const std::vector<uint8_t>& state, uint64_t hashed, const uint8_t* rest,
                  size_t restLength, std::vector<uint8_t>& digest) {
    // The resumed context starts with an empty block buffer, so a count of 100 with 64-byte blocks
    // would leave 36 bytes unaccounted for.
    if (state.size() != kind.stateLength || hashed % kind.block) return false;
    const uint8_t* s = state.data();
    // OpenSSL counts the message length in bits, here split over two 32-bit words, and puts it in
    // the final padding. 0x20000000 bytes are 2^32 bits: low word 0, high word 1.
    const uint32_t lowBits = uint32_t(hashed << 3), highBits = uint32_t(hashed >> 29);
    switch (kind.id) {
    case 0x21: {
        MD5_CTX c;
        // Init must come first: it empties the block buffer, and would overwrite the words and
        // counters set below.
        MD5_Init(&c);
        // The words are read big-endian even for MD5, whose digest writes them little-endian: A =
        // 0x67452301 arrives as 67 45 23 01.
        c.A = be32(s), c.B = be32(s + 4), c.C = be32(s + 8), c.D = be32(s + 12);
        c.Nl = lowBits, c.Nh = highBits;
        MD5_Update(&c, rest, restLength);
        digest.resize(MD5_DIGEST_LENGTH);
        MD5_Final(digest.data(), &c);
        OPENSSL_cleanse(&c, sizeof c);
        return true;
    }
    case 0x20: {
        SHA_CTX c;
        SHA1_Init(&c);
        c.h0 = be32(s), c.h1 = be32(s + 4), c.h2 = be32(s + 8), c.h3 = be32(s + 12), c.h4 = be32(s + 16);
        c.Nl = lowBits, c.Nh = highBits;
        SHA1_Update(&c, rest, restLength);
        digest.resize(SHA_DIGEST_LENGTH);
        SHA1_Final(digest.data(), &c);
        OPENSSL_cleanse(&c, sizeof c);
        return true;
    }
    case 0x22: {
        SHA256_CTX c;
        SHA256_Init(&c);
        for (int i = 0; i < 8; ++i) c.h[i] = be32(s + 4 * i);
        c.Nl = lowBits, c.Nh = highBits;
        SHA256_Update(&c, rest, restLength);
        digest.resize(SHA256_DIGEST_LENGTH);
        SHA256_Final(digest.data(), &c);
        OPENSSL_cleanse(&c, sizeof c);
        return true;
    }
    case 0x23:
    case 0x24: {
        SHA512_CTX c;
        // The choice of Init also fixes the output length, 48 or 64 bytes, that Final writes.
        if (kind.id == 0x23) SHA384_Init(&c);
        else SHA512_Init(&c);
        for (int i = 0; i < 8; ++i) c.h[i] = be64(s + 8 * i);
        // These counters are 64 bits wide, so the high one takes the three bits that the shift by
        // 3 pushes out.
        c.Nl = hashed << 3, c.Nh = hashed >> 61;
        SHA512_Update(&c, rest, restLength);
        digest.resize(kind.id == 0x23 ? SHA384_DIGEST_LENGTH : SHA512_DIGEST_LENGTH);
        if (kind.id == 0x23) SHA384_Final(digest.data(), &c);
        else SHA512_Final(digest.data(), &c);
        OPENSSL_cleanse(&c, sizeof c);
        return true;
    }
    case 0x06: {
        Sm3Resume c(s, hashed);
        c.update(rest, restLength);
        digest = c.final();
        return true;
    }
    }
    return false;
}

// An id without a case gives an empty vector.
std::vector<uint8_t> initialState(const HashKind& kind) {
    std::vector<uint8_t> o;
    switch (kind.id) {
    case 0x21: {
        MD5_CTX c;
        MD5_Init(&c);
        for (uint32_t w : {c.A, c.B, c.C, c.D}) put32(o, w);
        break;
    }
    case 0x20: {
        SHA_CTX c;
        SHA1_Init(&c);
        for (uint32_t w : {c.h0, c.h1, c.h2, c.h3, c.h4}) put32(o, w);
        break;
    }
    case 0x22: {
        SHA256_CTX c;
        SHA256_Init(&c);
        for (uint32_t w : c.h) put32(o, w);
        break;
    }
    case 0x23:
    case 0x24: {
        SHA512_CTX c;
        if (kind.id == 0x23) SHA384_Init(&c);
        else SHA512_Init(&c);
        for (uint64_t w : c.h) put64(o, w);
        break;
    }
    case 0x06: o = Sm3Resume::initialState(); break;
    }
    return o;
}

}  // namespace keysim
