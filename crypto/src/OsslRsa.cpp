/*
 * Runs raw-number RSA operations on OpenSSL and converts keys between DER, big-endian number
 * buffers and a fixed-slot private key blob. The crypt functions build a temporary RSA object from
 * the caller's bytes, and their mode argument carries both padding and direction. The blob starts
 * with a magic and eight lengths, followed by one modulus-sized slot per key number;
 * X_RsaPrivate_d2me writes it and Ossl_CriterionPrivateKey reorders its primes in place. The crypt
 * functions return a byte count or -1, whereas most of the conversions return 1 or 0.
 */
#include "OsslRsa.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "OsslInit.h"

namespace {

// X_RsaPrivate_d2me writes these bytes at the start of a blob, and Ossl_CriterionPrivateKey
// refuses a buffer that lacks them.
const unsigned char kBlobMagic[4] = {0x4D, 0x45, 0x20, 0x39};

// Reads a big-endian number that the caller then owns. Missing or empty input gives null, which
// the callers treat as failure.
BIGNUM* ToBn(const unsigned char* p, int length) {
    if (!p || length <= 0) return nullptr;
    return BN_bin2bn(p, length, nullptr);
}

// OpenSSL's padding number of a mode, or -1 for one this OpenSSL no longer has.
int PaddingOf(int mode) {
    // The low 16 bits name the padding and the sign is left to the callers as the direction. Mode
    // 0x80000001 as a negative int gives padding 1, PKCS #1; plain -1 gives 0xFFFF and is refused.
    int padding = static_cast<unsigned>(mode) & 0xFFFF;
    if (padding == 0) padding = RSA_NO_PADDING;
    switch (padding) {
        case RSA_PKCS1_PADDING:
        case RSA_NO_PADDING:
        case RSA_PKCS1_OAEP_PADDING:
            return padding;
        default:  // SSLv23 padding (2) is gone from OpenSSL 3
            return -1;
    }
}

// A negative mode recovers data with the public key, any other mode encrypts. Returns the number
// of bytes written to out, which needs room for a modulus-sized result.
int PublicCrypt(const unsigned char* n, int nLength, const unsigned char* e, int eLength, const unsigned char* in,
                unsigned inLength, unsigned char* out, int mode) {
    int padding = PaddingOf(mode);
    if (padding < 0 || !in || !out) return -1;
    BIGNUM* bn = ToBn(n, nLength);
    BIGNUM* be = ToBn(e, eLength);
    RSA* rsa = RSA_new();
    // RSA_set0_key takes over the numbers only when it succeeds. It is the last condition, so on
    // this path they are still ours to free, while later RSA_free alone releases them.
    if (!bn || !be || !rsa || !RSA_set0_key(rsa, bn, be, nullptr)) {
        BN_free(bn);
        BN_free(be);
        RSA_free(rsa);
        return -1;
    }
    int r = mode < 0 ? RSA_public_decrypt(static_cast<int>(inLength), in, out, rsa, padding)
                     : RSA_public_encrypt(static_cast<int>(inLength), in, out, rsa, padding);
    RSA_free(rsa);
    return r < 0 ? -1 : r;
}

// A slot of the blob: its number's length from slot 0 and its bytes.
uint32_t SlotLength(const unsigned char* blob, int index) {
    uint32_t v;
    // Indices run from 1 to 8, after the 4-byte magic: index 1 sits at offset 4, index 8 at 32.
    // memcpy copes with an unaligned blob, and the value is in host byte order.
    std::memcpy(&v, blob + 4 + 4 * (index - 1), 4);
    return v;
}
void SetSlotLength(unsigned char* blob, int index, uint32_t v) { std::memcpy(blob + 4 + 4 * (index - 1), &v, 4); }

}  // namespace

extern "C" {

// Writes modulus and exponent big-endian without leading zeros. No buffer sizes are passed in, so
// the caller must provide enough room for the key.
int Ossl_RsaPublic_d2i(const unsigned char* der, unsigned length, unsigned char* n, int* nLength, unsigned char* e,
                       int* eLength) {
    if (!der || !n || !nLength || !e || !eLength) return 0;
    const unsigned char* p = der;
    RSA* rsa = d2i_RSAPublicKey(nullptr, &p, static_cast<long>(length));
    if (!rsa) return 0;
    const BIGNUM *bn = nullptr, *be = nullptr;
    RSA_get0_key(rsa, &bn, &be, nullptr);
    *nLength = BN_bn2bin(bn, n);
    *eLength = BN_bn2bin(be, e);
    RSA_free(rsa);
    return 1;
}

// The inverse of Ossl_RsaPublic_d2i. A null der reports the encoded length without writing.
int Ossl_RsaPublic_i2d(const unsigned char* n, int nLength, const unsigned char* e, int eLength, unsigned char* der,
                       int* derLength) {
    if (!derLength) return 0;
    BIGNUM* bn = ToBn(n, nLength);
    BIGNUM* be = ToBn(e, eLength);
    RSA* rsa = RSA_new();
    if (!bn || !be || !rsa || !RSA_set0_key(rsa, bn, be, nullptr)) {
        BN_free(bn);
        BN_free(be);
        RSA_free(rsa);
        return 0;
    }
    unsigned char* p = der;
    int len = i2d_RSAPublicKey(rsa, der ? &p : nullptr);
    RSA_free(rsa);
    if (len <= 0) return 0;
    *derLength = len;
    return 1;
}

int Ossl_RsaPublic_crypt(const unsigned char* n, int nLength, const unsigned char* e, int eLength,
                         const unsigned char* in, unsigned inLength, unsigned char* out, int mode) {
    // OpenSSL 3 keeps no extra-data tables to clean up afterwards.
    return PublicCrypt(n, nLength, e, eLength, in, inLength, out, mode);
}

// A negative mode decrypts with the private exponent; any other mode applies it to in as a
// signature does. Returns the byte count or -1.
int Ossl_RsaPrivate_crypt(const unsigned char* n, int nLength, const unsigned char* d, int dLength,
                          const unsigned char* in, unsigned inLength, unsigned char* out, int mode) {
    int padding = PaddingOf(mode);
    if (padding < 0 || !in || !out) return -1;
    BIGNUM* bn = ToBn(n, nLength);
    BIGNUM* bd = ToBn(d, dLength);
    // The key has no public exponent, which OpenSSL's blinding needs: the exponent slot holds a
    // placeholder and blinding is off. The exponentiation itself runs in constant time (OpenSSL
    // marks d BN_FLG_CONSTTIME on this path; marked here as well).
    BIGNUM* be = BN_new();
    RSA* rsa = RSA_new();
    if (bd) BN_set_flags(bd, BN_FLG_CONSTTIME);
    if (!bn || !bd || !be || !rsa || !BN_set_word(be, RSA_F4) || !RSA_set0_key(rsa, bn, be, bd)) {
        BN_free(bn);
        // The private exponent is wiped as it is freed; the other two numbers are not secret.
        BN_clear_free(bd);
        BN_free(be);
        RSA_free(rsa);
        return -1;
    }
    RSA_set_flags(rsa, RSA_FLAG_NO_BLINDING);
    int r = mode < 0 ? RSA_private_decrypt(static_cast<int>(inLength), in, out, rsa, padding)
                     : RSA_private_encrypt(static_cast<int>(inLength), in, out, rsa, padding);
    RSA_free(rsa);  // clears d
    return r < 0 ? -1 : r;
}

int Ossl_RsaPrivate_d2me(const unsigned char* der, unsigned length, unsigned char* blob, unsigned* blobLength) {
    if (!der || !blob || !blobLength) return 0;
    const unsigned char* p = der;
    RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(length));
    if (!rsa) return 0;
    const BIGNUM* parts[8];
    RSA_get0_key(rsa, &parts[0], &parts[1], &parts[2]);
    RSA_get0_factors(rsa, &parts[3], &parts[4]);
    RSA_get0_crt_params(rsa, &parts[5], &parts[6], &parts[7]);
    int ok = parts[0] != nullptr;
    // All eight numbers must be present before anything is written, so a refused key leaves the
    // blob untouched.
    for (const BIGNUM* b : parts) ok = ok && b != nullptr;
    if (ok) X_RsaPrivate_d2me(rsa, blob, blobLength);
    RSA_free(rsa);
    return ok;
}

}  // extern "C"

int SSL_RsaPublic_crypt(const unsigned char* n, int nLength, const unsigned char* e, int eLength,
                        const unsigned char* in, unsigned inLength, unsigned char* out, int mode) {
    return PublicCrypt(n, nLength, e, eLength, in, inLength, out, mode);
}

// Slot i starts at k * i, with k the modulus length in bytes; slots 1 to 8 hold n, e, d, p, q, d
// mod p-1, d mod q-1 and the coefficient. For a 2048-bit key k is 256, so p starts at 1024 and its
// length sits at offset 16. Numbers begin at their slot's start, and the bytes after them are not
// written.
unsigned X_RsaPrivate_d2me(const RSA* rsa, unsigned char* blob, unsigned* blobLength) {
    const BIGNUM* parts[8] = {};
    RSA_get0_key(rsa, &parts[0], &parts[1], &parts[2]);
    RSA_get0_factors(rsa, &parts[3], &parts[4]);
    RSA_get0_crt_params(rsa, &parts[5], &parts[6], &parts[7]);
    unsigned k = static_cast<unsigned>(BN_num_bytes(parts[0]));
    std::memcpy(blob, kBlobMagic, 4);
    for (int i = 0; i < 8; ++i) {
        uint32_t len = 0;
        // A number that is absent or would not fit its slot is recorded with length 0.
        if (parts[i] && static_cast<unsigned>(BN_num_bytes(parts[i])) <= k)
            len = static_cast<uint32_t>(BN_bn2bin(parts[i], blob + k * (i + 1)));
        SetSlotLength(blob, i + 1, len);
    }
    if (blobLength) *blobLength = OSSL_RSA_BLOB_SLOTS * k;
    return OSSL_RSA_BLOB_SLOTS * k;
}

int X_RsaPrivate_d2ms(const RSA*, unsigned char*, unsigned*) { return 0; }

// Rewrites the blob so that the first prime is the larger one. It returns 1 whether it swapped,
// found nothing to do or refused the buffer, so the result does not tell these apart.
int Ossl_CriterionPrivateKey(unsigned char* blob, unsigned blobLength) {
    // 36 bytes are the magic plus eight 4-byte lengths, the least that must be readable before the
    // lengths are examined.
    if (!blob || blobLength < 36 || std::memcmp(blob, kBlobMagic, 4) != 0) return 1;
    const unsigned k = blobLength / OSSL_RSA_BLOB_SLOTS;
    auto slot = [&](int i) { return blob + k * i; };
    for (int i = 1; i <= 8; ++i)
        if (SlotLength(blob, i) > k) return 1;  // not a blob this layer wrote

    BIGNUM* p = BN_bin2bn(slot(4), static_cast<int>(SlotLength(blob, 4)), nullptr);
    BIGNUM* q = BN_bin2bn(slot(5), static_cast<int>(SlotLength(blob, 5)), nullptr);
    BIGNUM* inv = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    if (p && q && inv && ctx && BN_cmp(p, q) < 0) {
        // New order: p' = q, q' = p; the PKCS #1 coefficient is q'^-1 mod p' = p^-1 mod q.
        BN_set_flags(p, BN_FLG_CONSTTIME);
        if (BN_mod_inverse(inv, p, q, ctx) && static_cast<unsigned>(BN_num_bytes(inv)) <= k) {
            // The inverse and this scratch slot are both obtained before the blob changes, so a
            // failure up to here leaves it as it was.
            unsigned char* tmp = static_cast<unsigned char*>(OPENSSL_malloc(k));
            if (tmp) {
                auto swapSlots = [&](int a, int b) {
                    uint32_t la = SlotLength(blob, a), lb = SlotLength(blob, b);
                    std::memcpy(tmp, slot(a), k);
                    std::memcpy(slot(a), slot(b), k);
                    std::memcpy(slot(b), tmp, k);
                    SetSlotLength(blob, a, lb);
                    SetSlotLength(blob, b, la);
                };
                swapSlots(4, 5);
                // Each CRT exponent belongs to one prime, so the pair has to change places along
                // with the primes.
                swapSlots(6, 7);
                // The new coefficient may be shorter than the old one, whose tail would otherwise
                // remain in the slot.
                OPENSSL_cleanse(slot(8), k);
                SetSlotLength(blob, 8, static_cast<uint32_t>(BN_bn2bin(inv, slot(8))));
                OPENSSL_clear_free(tmp, k);
            }
        }
    }
    BN_clear_free(p);
    BN_clear_free(q);
    BN_clear_free(inv);
    BN_CTX_free(ctx);
    return 1;
}

// Writes the number little-endian, padded to an even length, and returns that length. 0x010203 is
// first laid out as 00 01 02 03, then reversed to 03 02 01 00, and the result is 4. An odd-sized
// number thus needs one extra byte in out; zero writes nothing and returns 0.
int X_BN_bn2lend(const BIGNUM* bn, unsigned char* out) {
    if (!bn || !out) return 0;
    int len = BN_num_bytes(bn);
    int off = len & 1;
    if (off) out[0] = 0;
    BN_bn2bin(bn, out + off);
    len += off;
    for (int i = 0, j = len - 1; i < j; ++i, --j) std::swap(out[i], out[j]);
    return len;
}
