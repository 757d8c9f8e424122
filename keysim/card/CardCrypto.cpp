/*
 * Wraps OpenSSL's RSA, SM2, block cipher, digest and MAC operations behind functions that take and
 * return plain byte vectors. Algorithms are fetched from the one library context that context()
 * builds on first use, so nothing here depends on the process-wide default context. RSA and SM2
 * encryption and decryption go through pkeyOp, and SM2 data is converted between OpenSSL's DER and
 * the card's fixed-width layout on the way in or out. Key generation, key encoding, random bytes,
 * digests and the MAC throw when they fail, while the other operations report failure by returning
 * false or a null key.
 */
#include "CardCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <stdexcept>

namespace keysim {
namespace crypto {

namespace {

// One deleter with an overload for each OpenSSL type, so a unique_ptr to any of them can name the
// same struct. The sequence overload frees the elements along with the stack, so a partly built
// sequence is released whole.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(BN_CTX* b) const { BN_CTX_free(b); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* b) const { OSSL_PARAM_free(b); }
    void operator()(EVP_MD* m) const { EVP_MD_free(m); }
    void operator()(EVP_MD_CTX* m) const { EVP_MD_CTX_free(m); }
    void operator()(ECDSA_SIG* g) const { ECDSA_SIG_free(g); }
    void operator()(ASN1_SEQUENCE_ANY* q) const { sk_ASN1_TYPE_pop_free(q, ASN1_TYPE_free); }
};
using Bn = std::unique_ptr<BIGNUM, CtxFree>;

// Reads the bytes as an unsigned big-endian number. An empty vector gives zero, which
// rsaFromComponents relies on to refuse a missing modulus or exponent.
Bn bnOf(const Bytes& b) { return Bn(BN_bin2bn(b.data(), int(b.size()), nullptr)); }

// Writes the number big-endian, padded with zeros on the left to exactly width bytes: 5 at width
// 32 becomes 31 zero bytes and 05. A number too large for the width gives an empty vector, so
// callers test the size of the result.
Bytes bnBytes(const BIGNUM* bn, size_t width) {
    Bytes out(width);
    if (BN_bn2binpad(bn, out.data(), int(width)) < 0) out.clear();
    return out;
}

// One EVP_PKEY operation (encrypt, decrypt, sign) with the given RSA padding (0: not RSA).
template <typename Init, typename Op>
bool pkeyOp(EVP_PKEY* key, Init init, Op op, int rsaPadding, const Bytes& in, Bytes& out) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(context(), key, nullptr));
    if (!ctx || init(ctx.get()) != 1) return false;
    if (rsaPadding && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), rsaPadding) != 1) return false;
    // OpenSSL is called twice: with a null output it reports how much room the result may need,
    // then it writes the result and sets len to the true size. PKCS #1 decryption with a 2048-bit
    // key first reports 256 bytes and may end with 16, hence the final resize.
    size_t len = 0;
    if (op(ctx.get(), nullptr, &len, in.data(), in.size()) != 1) return false;
    out.assign(len, 0);
    if (op(ctx.get(), out.data(), &len, in.data(), in.size()) != 1) {
        // A failed operation may have left part of a result in the buffer, so it is wiped before
        // it is dropped and the caller gets an empty vector.
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(len);
    return true;
}

// With raw null, OpenSSL allocates the number and the caller owns it. The result has the shortest
// length that holds the value, so an exponent of 65537 comes back as 01 00 01.
Bytes bignumParam(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw std::runtime_error("RSA key without its parameters");
    std::unique_ptr<BIGNUM, CtxFree> bn(raw);
    Bytes out(size_t(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

}  // namespace

// The static is initialised once even when several threads arrive together, and the context is
// never freed, so pointers to it stay valid until the process ends. If loading throws, the static
// stays unset and the next call tries again.
OSSL_LIB_CTX* context() {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        // Loading any provider explicitly turns off OpenSSL's automatic loading of the default
        // one, so both must be named. Without the legacy provider, the DES-ECB fetch in retailMac
        // would fail.
        if (!c || !OSSL_PROVIDER_load(c, "default") || !OSSL_PROVIDER_load(c, "legacy"))
            throw std::runtime_error("the card cannot load OpenSSL's default and legacy providers");
        return c;
    }();
    return ctx;
}

Bytes randomBytes(size_t n) {
    Bytes out(n);
    // A request for zero bytes skips the generator and returns an empty vector.
    if (n && RAND_bytes_ex(context(), out.data(), n, 0) != 1) throw std::runtime_error("no random bytes");
    return out;
}

// Runs the whole input through a single init, update and final. The output must be a different
// vector from the input, because it is overwritten before the input is read.
bool ecb(const char* cipherName, const Bytes& key, const Bytes& in, bool encrypt, bool padding, Bytes& out) {
    std::unique_ptr<EVP_CIPHER, CtxFree> cipher(EVP_CIPHER_fetch(context(), cipherName, nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) return false;
    // OpenSSL reads as many key bytes as the cipher needs from a bare pointer, so a shorter vector
    // would be read past its end. The length must match exactly; no key is cut or extended.
    if (size_t(EVP_CIPHER_get_key_length(cipher.get())) != key.size()) return false;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    // Padding can add up to one whole block: 16 bytes under AES with padding encrypt to 32. The
    // extra block leaves room for that, and the resize below trims to what was written.
    out.assign(in.size() + size_t(EVP_CIPHER_get_block_size(cipher.get())), 0);
    int n1 = 0, n2 = 0;
    // The final call is where wrong padding shows on decryption, and where an incomplete last
    // block is refused when padding is off. By then the update may already have written plaintext,
    // so the failure path wipes the buffer.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(size_t(n1 + n2));
    return true;
}

Pkey generateRsa(unsigned bits) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(context(), "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(bits)) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1)
        throw std::runtime_error("the card cannot make an RSA key");
    return Pkey(key);
}

// OpenSSL allocates the encoding because der starts null. That copy holds the private key, so it
// is cleared as it is freed once the bytes are copied out.
Bytes privateKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PrivateKey(key, &der);
    if (n <= 0) throw std::runtime_error("the card cannot encode its key");
    Bytes out(der, der + n);
    OPENSSL_clear_free(der, size_t(n));
    return out;
}

// The key type and encoding are detected from the data itself. Data that cannot be parsed gives a
// null key, not an exception, so callers must test the result.
Pkey privateKeyFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return Pkey(d2i_AutoPrivateKey_ex(nullptr, &p, long(der.size()), context(), nullptr));
}

Bytes rsaModulus(EVP_PKEY* key) {
    Bytes n = bignumParam(key, OSSL_PKEY_PARAM_RSA_N);
    const size_t len = size_t(EVP_PKEY_get_size(key));
    // Keeps the length equal to the key size, which is the block length rsaPrivateRaw and
    // rsaPublicRaw insist on; bignumParam alone would drop leading zeros.
    if (n.size() < len) n.insert(n.begin(), len - n.size(), 0);
    return n;
}

Bytes rsaExponent(EVP_PKEY* key) { return bignumParam(key, OSSL_PKEY_PARAM_RSA_E); }

bool rsaDecryptPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    return pkeyOp(key, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, RSA_PKCS1_PADDING, in, out);
}

bool rsaEncryptPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    return pkeyOp(key, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_PKCS1_PADDING, in, out);
}

// No digest is set on the context, so the input is padded exactly as given and no DigestInfo is
// added. A caller that needs one must put it in the input. The padding takes at least 11 bytes, so
// a 256-byte modulus leaves room for at most 245.
bool rsaSignPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    return pkeyOp(key, EVP_PKEY_sign_init, EVP_PKEY_sign, RSA_PKCS1_PADDING, in, out);
}

// Decryption without padding is the bare private-key operation, so it serves for raw signing too.
// The block must have the modulus's length and, read as a number, be smaller than the modulus, or
// OpenSSL refuses it.
bool rsaPrivateRaw(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    if (in.size() != size_t(EVP_PKEY_get_size(key))) return false;
    return pkeyOp(key, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, RSA_NO_PADDING, in, out);
}

bool rsaPublicRaw(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    if (in.size() != size_t(EVP_PKEY_get_size(key))) return false;
    return pkeyOp(key, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_NO_PADDING, in, out);
}

// The pointer p alone decides between a public key and a pair. When p is given, the other four are
// dereferenced without a test, so a caller passes all five or none.
Pkey rsaFromComponents(const Bytes& n, const Bytes& e, const Bytes* p, const Bytes* q, const Bytes* dp,
                       const Bytes* dq, const Bytes* qinv) {
    Bn bn = bnOf(n), be = bnOf(e);
    std::unique_ptr<OSSL_PARAM_BLD, CtxFree> bld(OSSL_PARAM_BLD_new());
    // A zero modulus is refused, and so is an even exponent, which can have no inverse because p -
    // 1 and q - 1 are even for odd primes. An empty exponent counts as zero and is refused here
    // too.
    if (!bn || !be || !bld || BN_is_zero(bn.get()) || !BN_is_odd(be.get())) return nullptr;
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get());
    // Declared outside the block below because the builder keeps references to the numbers pushed
    // into it; they must live until OSSL_PARAM_BLD_to_param has run. The checks at the end use
    // them again.
    Bn bp, bq, bdp, bdq, bqi, bd;
    const bool pair = p != nullptr;
    if (pair) {
        bp = bnOf(*p), bq = bnOf(*q), bdp = bnOf(*dp), bdq = bnOf(*dq), bqi = bnOf(*qinv);
        std::unique_ptr<BN_CTX, CtxFree> bctx(BN_CTX_new());
        Bn prod(BN_new()), p1(BN_new()), q1(BN_new()), g(BN_new()), l(BN_new());
        bd.reset(BN_secure_new());
        // The primes must multiply to the given modulus, otherwise the pair would mix parts of two
        // different keys.
        if (!bp || !bq || !bdp || !bdq || !bqi || !bctx || !prod || !bd || !BN_mul(prod.get(), bp.get(), bq.get(), bctx.get()) ||
            BN_cmp(prod.get(), bn.get()) != 0)
            return nullptr;
        // d = e^-1 mod lcm(p - 1, q - 1)
        if (!BN_sub(p1.get(), bp.get(), BN_value_one()) || !BN_sub(q1.get(), bq.get(), BN_value_one()) ||
            !BN_gcd(g.get(), p1.get(), q1.get(), bctx.get()) || !BN_mul(l.get(), p1.get(), q1.get(), bctx.get()) ||
            !BN_div(l.get(), nullptr, l.get(), g.get(), bctx.get()) ||
            !BN_mod_inverse(bd.get(), be.get(), l.get(), bctx.get()))
            return nullptr;
        // For p = 5, q = 11 and e = 3, the gcd of 4 and 10 is 2, so the lcm is 40 / 2 = 20 and d
        // is 7, since 3 * 7 = 21 leaves 1. The inverse fails, and the result is null, when e
        // shares a factor with the lcm.
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bd.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bp.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bq.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, bdp.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, bdq.get());
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bqi.get());
    }
    std::unique_ptr<OSSL_PARAM, CtxFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(context(), "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, pair ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    // Takes ownership before the checks, so each early return below frees the key.
    Pkey out(key);
    if (pair) {
        // The CRT components must belong to the primes.
        std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(context(), key, nullptr));
        if (!check || EVP_PKEY_pairwise_check(check.get()) != 1 || EVP_PKEY_private_check(check.get()) != 1)
            return nullptr;
        std::unique_ptr<BN_CTX, CtxFree> bctx(BN_CTX_new());
        Bn t(BN_new()), m1(BN_new());
        // Recomputes what each CRT value must be. With p = 5, q = 11 and d = 7, dp must be 7 mod 4
        // = 3, dq must be 7 mod 10 = 7, and qinv must be 1, since 1 * 11 mod 5 is 1. A CRT value
        // that was not reduced is refused as well.
        BN_sub(m1.get(), bp.get(), BN_value_one());
        BN_mod(t.get(), bd.get(), m1.get(), bctx.get());
        if (BN_cmp(t.get(), bdp.get()) != 0) return nullptr;
        BN_sub(m1.get(), bq.get(), BN_value_one());
        BN_mod(t.get(), bd.get(), m1.get(), bctx.get());
        if (BN_cmp(t.get(), bdq.get()) != 0) return nullptr;
        BN_mod_mul(t.get(), bqi.get(), bq.get(), bp.get(), bctx.get());
        if (!BN_is_one(t.get())) return nullptr;
    }
    return out;
}

bool isRsa(EVP_PKEY* key) { return EVP_PKEY_is_a(key, "RSA"); }

// Tries to read the private number, which is stored under a different parameter name for RSA than
// for elliptic-curve keys. The copy made for the test is wiped at once.
bool hasPrivate(EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    const char* name = isRsa(key) ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_PRIV_KEY;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
    BN_clear_free(raw);
    return true;
}

Bytes publicKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    if (n <= 0) throw std::runtime_error("the card cannot encode a public key");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Pkey publicKeyFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return Pkey(d2i_PUBKEY_ex(nullptr, &p, long(der.size()), context(), nullptr));
}

Pkey generateSm2() {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(context(), "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1)
        throw std::runtime_error("the card cannot make an SM2 key");
    return Pkey(key);
}

// OpenSSL gives the uncompressed point as 04, X and Y, 65 bytes in all. The leading 04 is checked
// and dropped; any other form, such as a compressed point, throws.
Bytes sm2Point(EVP_PKEY* key) {
    unsigned char buf[65];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1 || len != 65 ||
        buf[0] != 0x04)
        throw std::runtime_error("SM2 key without its point");
    return Bytes(buf + 1, buf + 65);
}

namespace {

// OpenSSL's SM2 ciphertext is DER: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }.
bool sm2DerToRaw(const Bytes& der, Bytes& raw) {
    const unsigned char* p = der.data();
    std::unique_ptr<ASN1_SEQUENCE_ANY, CtxFree> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, long(der.size())));
    if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4) return false;
    raw.assign(1, 0x04);
    for (int i = 0; i < 2; ++i) {
        ASN1_TYPE* t = sk_ASN1_TYPE_value(seq.get(), i);
        if (t->type != V_ASN1_INTEGER) return false;
        Bn v(ASN1_INTEGER_to_BN(t->value.integer, nullptr));
        // A DER INTEGER carries no leading zeros, so a coordinate that happens to be small arrives
        // shorter than 32 bytes. Padding it back keeps the later fields at their fixed offsets.
        Bytes b = v ? bnBytes(v.get(), 32) : Bytes();
        if (b.size() != 32) return false;
        raw.insert(raw.end(), b.begin(), b.end());
    }
    for (int i = 2; i < 4; ++i) {
        ASN1_TYPE* t = sk_ASN1_TYPE_value(seq.get(), i);
        if (t->type != V_ASN1_OCTET_STRING) return false;
        raw.insert(raw.end(), t->value.octet_string->data, t->value.octet_string->data + t->value.octet_string->length);
    }
    return true;
}

// Builds the four-element sequence that OpenSSL's SM2 decryption expects. The shortest input is 98
// bytes: the 04, two coordinates, C3 and at least one byte of C2.
bool sm2RawToDer(const Bytes& raw, Bytes& der) {
    if (raw.size() < 1 + 64 + 32 + 1 || raw[0] != 0x04) return false;
    std::unique_ptr<ASN1_SEQUENCE_ANY, CtxFree> seq(sk_ASN1_TYPE_new_null());
    if (!seq) return false;
    for (int i = 0; i < 4; ++i) {
        ASN1_TYPE* t = ASN1_TYPE_new();
        if (!t || !sk_ASN1_TYPE_push(seq.get(), t)) {
            // Until the push succeeds the sequence does not own the element, so it is freed here.
            // After that, the early returns release it through the sequence.
            ASN1_TYPE_free(t);
            return false;
        }
        if (i < 2) {
            Bn v(BN_bin2bn(raw.data() + 1 + 32 * i, 32, nullptr));
            ASN1_INTEGER* n = v ? BN_to_ASN1_INTEGER(v.get(), nullptr) : nullptr;
            if (!n) return false;
            // The element takes ownership of the integer, as it does of the octet string below, so
            // neither is freed separately.
            ASN1_TYPE_set(t, V_ASN1_INTEGER, n);
        } else {
            ASN1_OCTET_STRING* o = ASN1_OCTET_STRING_new();
            // X and Y fill bytes 1 to 64, C3 is bytes 65 to 96, and C2 is the rest. A 100-byte
            // ciphertext therefore has 3 bytes of C2.
            const size_t at = i == 2 ? 65 : 97;
            const size_t len = i == 2 ? 32 : raw.size() - 97;
            if (!o || !ASN1_OCTET_STRING_set(o, raw.data() + at, int(len))) {
                ASN1_OCTET_STRING_free(o);
                return false;
            }
            ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, o);
        }
    }
    unsigned char* out = nullptr;
    const int n = i2d_ASN1_SEQUENCE_ANY(seq.get(), &out);
    if (n <= 0) return false;
    der.assign(out, out + n);
    OPENSSL_free(out);
    return true;
}

const unsigned char kSm2Id[] = "1234567812345678";

}  // namespace

bool sm2Encrypt(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    Bytes der;
    // An empty message is refused up front; its ciphertext would have no C2, which sm2RawToDer
    // would reject on decryption.
    if (in.empty() || !pkeyOp(key, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, 0, in, der)) return false;
    return sm2DerToRaw(der, out);
}

bool sm2Decrypt(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    Bytes der;
    if (!sm2RawToDer(in, der)) return false;
    return pkeyOp(key, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, 0, der, out);
}

bool sm2SignMessage(EVP_PKEY* key, const Bytes& message, Bytes& rs) {
    // The digest context borrows pctx (it does not free it), so pctx outlives it.
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> pctx(EVP_PKEY_CTX_new_from_pkey(context(), key, nullptr));
    std::unique_ptr<EVP_MD_CTX, CtxFree> md(EVP_MD_CTX_new());
    // The id must be set before the signing starts, because SM2 hashes it with the public key into
    // Z, which goes ahead of the message. The length 16 leaves out the string's terminating zero.
    if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kSm2Id, 16) != 1) return false;
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    if (EVP_DigestSignInit_ex(md.get(), nullptr, "SM3", context(), nullptr, key, nullptr) != 1) return false;
    size_t len = 0;
    if (EVP_DigestSign(md.get(), nullptr, &len, message.data(), message.size()) != 1) return false;
    Bytes der(len);
    if (EVP_DigestSign(md.get(), der.data(), &len, message.data(), message.size()) != 1) return false;
    const unsigned char* p = der.data();
    // The first call gave only the greatest possible size, so the parser is given len as the
    // second call set it. The DER form drops leading zeros from r and s, and bnBytes restores them
    // to 32 bytes each.
    std::unique_ptr<ECDSA_SIG, CtxFree> sig(d2i_ECDSA_SIG(nullptr, &p, long(len)));
    if (!sig) return false;
    Bytes r = bnBytes(ECDSA_SIG_get0_r(sig.get()), 32), s = bnBytes(ECDSA_SIG_get0_s(sig.get()), 32);
    if (r.size() != 32 || s.size() != 32) return false;
    rs = r;
    rs.insert(rs.end(), s.begin(), s.end());
    return true;
}

// The digest must already include Z, since neither the id nor the message is seen here. A wrong
// signature and an OpenSSL error both come back as false.
bool sm2VerifyDigest(EVP_PKEY* key, const Bytes& e, const Bytes& rs) {
    if (rs.size() != 64 || e.size() != 32) return false;
    std::unique_ptr<ECDSA_SIG, CtxFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
    // On success the signature object owns r and s. On any failure here they still belong to this
    // function, and BN_free accepts null, so one branch covers every case.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig.get(), &der);
    if (n <= 0) return false;
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(context(), key, nullptr));
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), der, size_t(n), e.data(), e.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

// The length follows the algorithm, 20 bytes for SHA1 and 32 for SM3. An unknown name throws, as
// does a failed computation.
Bytes digest(const char* name, const Bytes& in) {
    std::unique_ptr<EVP_MD, CtxFree> md(EVP_MD_fetch(context(), name, nullptr));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!md || EVP_Digest(in.data(), in.size(), out, &len, md.get(), nullptr) != 1)
        throw std::runtime_error("the card cannot compute a digest");
    return Bytes(out, out + len);
}

// Works as ecb does, with the same exact key length and the same need for separate input and
// output vectors. Each call starts afresh from the zero vector, so a message split over two calls
// does not chain.
bool cbc(const char* cipherName, const Bytes& key, const Bytes& in, bool encrypt, bool padding, Bytes& out) {
    std::unique_ptr<EVP_CIPHER, CtxFree> cipher(EVP_CIPHER_fetch(context(), cipherName, nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) return false;
    if (size_t(EVP_CIPHER_get_key_length(cipher.get())) != key.size()) return false;
    // Sixteen bytes suffice for AES; a cipher with 8-byte blocks reads only the first eight.
    const unsigned char iv[16] = {};
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv, encrypt ? 1 : 0, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    out.assign(in.size() + size_t(EVP_CIPHER_get_block_size(cipher.get())), 0);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(size_t(n1 + n2));
    return true;
}

// Each block is XORed with the previous result and encrypted, and the last result is the 8-byte
// MAC. For 24 bytes, the blocks at 0 and 8 use single DES under the first half of the key and the
// block at 16 uses triple DES under all 16 bytes. A message of one block gets triple DES alone.
Bytes retailMac(const Bytes& key16, const Bytes& padded) {
    if (key16.size() != 16 || padded.empty() || padded.size() % 8) throw std::invalid_argument("MAC input");
    const Bytes k1(key16.begin(), key16.begin() + 8);
    Bytes chain(8, 0), block(8), out;
    for (size_t at = 0; at < padded.size(); at += 8) {
        for (size_t i = 0; i < 8; ++i) block[i] = uint8_t(padded[at + i] ^ chain[i]);
        const bool last = at + 8 == padded.size();
        if (!ecb(last ? "DES-EDE-ECB" : "DES-ECB", last ? key16 : k1, block, true, false, chain))
            throw std::runtime_error("the card cannot compute a MAC");
    }
    return chain;
}

// Works from the lowest bit up: each byte goes into the low half, then eight shifts follow,
// applying the polynomial when the bit shifted out is 1. The single byte 01 gives A001 after the
// first shift and C0C1 after the eighth. Empty input gives 0.
uint16_t crc16Arc(const Bytes& in) {
    uint16_t crc = 0;
    for (uint8_t b : in) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

}  // namespace crypto
}  // namespace keysim
