// Key pairs and their operations: what the card signs, encrypts and exports is checked with
// OpenSSL, and every refusal (no PIN, used number, wrong data) is driven through transmit.
#include <gtest/gtest.h>

#include <openssl/ec.h>

#include "HostCrypto.h"
#include "TestRoot.h"

using namespace keysim;
using namespace keysim::test;

namespace {

// Holds only a reference, so the card must outlive it. Security environments, pending signatures
// and the PIN state live in the card, which is why the order of calls through this helper matters.
struct KeyHost {
    Card& card;
    Bytes send(const Bytes& a) { return card.transmit(a); }
    uint16_t sw(const Bytes& a) { return swOf(card.transmit(a)); }
    uint16_t sw(const std::string& a) { return sw(fromHex(a)); }
    // P1 1 reads the modulus, or the 64-byte point of an SM2 pair; P1 2 reads the public exponent.
    // The status is dropped here, so tests that expect a refusal send the command themselves and
    // look at it.
    Bytes part(uint8_t p1, uint8_t n) { return dataOf(send({0xE0, 0xB4, p1, n, 0x02, 0x20, 0x00})); }
    // The caller frees the returned key.
    EVP_PKEY* publicKey(uint8_t n) { return rsaPublicKey(part(1, n), part(2, n)); }
    uint16_t signCommand(uint8_t n, uint8_t alg, const Bytes& payload) {
        return sw(apdu("E0 22 41 B6", cat({n, alg, 0x00}, payload)));
    }
    // Signing takes two commands: the first names the pair and algorithm and brings the digest,
    // the second fetches the signature. A signature can be fetched once; a second fetch gets 6985.
    Bytes sign(uint8_t n, uint8_t alg, const Bytes& payload) {
        EXPECT_EQ(signCommand(n, alg, payload), 0x9000);
        const Bytes r = send(fromHex("E0 2A 9E 9A 00"));
        EXPECT_EQ(swOf(r), 0x9000);
        return dataOf(r);
    }
    // E0 2A 90 20 (hash) then E0 2A 00 A8 (signature), after the MSE 81 B6.
    Bytes verify(uint8_t n, const Bytes& hash, const Bytes& sig) {
        // The pair is named afresh on each call, so a verification does not lean on the
        // environment an earlier one left.
        EXPECT_EQ(sw(apdu("E0 22 81 B6", {n, 0x00, 0x00})), 0x9000);
        EXPECT_EQ(sw(apdu("E0 2A 90 20", hash)), 0x9000);
        // The header is put together by hand so that the length byte can wrap: 128 bytes give 80,
        // while 256 become 00 in a uint8_t.
        Bytes cmd = fromHex("E0 2A 00 A8");
        cmd.push_back(uint8_t(sig.size()));  // 00 for 256 bytes, as the host sends it
        return send(cat(cmd, sig));
    }
};

// OpenSSL's PKCS #1 v1.5 verification with the DigestInfo of the named digest.
bool opensslVerifies(EVP_PKEY* key, const char* mdName, const Bytes& digest, const Bytes& sig) {
    // Takes a finished digest, not the message. Setting the signature digest makes OpenSSL expect
    // the matching DigestInfo around it, so a signature over the bare digest fails. A setup step
    // that fails also gives false.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(hostContext(), key, nullptr);
    EVP_MD* m = EVP_MD_fetch(hostContext(), mdName, nullptr);
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, m) == 1 &&
                    EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
    EVP_MD_free(m);
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// The public operation with the given padding: what the signature recovers.
Bytes recover(EVP_PKEY* key, const Bytes& sig, int padding) {
    // With PKCS #1 padding the result is the content after the padding has been checked and
    // removed; with no padding it is the full block, as long as the modulus. Failure gives an
    // empty result, which cannot equal the non-empty values the tests expect.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(hostContext(), key, nullptr);
    Bytes out(512);
    size_t len = out.size();
    const bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
                    EVP_PKEY_verify_recover(ctx, out.data(), &len, sig.data(), sig.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? len : 0);
    return out;
}

// The bytes are big-endian without leading zeros, so a private value can come out shorter than
// half the modulus. item() fills it up again to a multiple of 4.
Bytes bnBytes(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

// One import item: [tag][u16 length][value left-filled with zeros to a multiple of 4].
Bytes item(uint8_t tag, Bytes v) {
    while (v.size() % 4) v.insert(v.begin(), 0x00);
    // The length is taken after the filling: the exponent 01 00 01 becomes 00 01 00 01 and is sent
    // with length 00 04, while a 128-byte modulus stays as it is with 00 80.
    return cat({tag, uint8_t(v.size() >> 8), uint8_t(v.size())}, v);
}

EVP_PKEY* opensslRsa(unsigned bits) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(hostContext(), "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, int(bits));
    EVP_PKEY_generate(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// The body is the pair number, the size byte and then the items. Leaving out the private items
// imports a public key alone. damage is the tag of the private item to spoil; 0 matches no tag and
// spoils nothing.
Bytes importCommand(uint8_t n, uint8_t size, EVP_PKEY* key, bool withPrivate, int damage = 0) {
    Bytes body = {n, size};
    body = cat(body, item(1, bnBytes(key, OSSL_PKEY_PARAM_RSA_N)));
    body = cat(body, item(2, bnBytes(key, OSSL_PKEY_PARAM_RSA_E)));
    if (withPrivate) {
        const char* names[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
        // Runs parallel to names, so both must change together. The coefficient has tag 6 but is
        // sent last, after the two exponents 7 and 8.
        const uint8_t tags[] = {4, 5, 7, 8, 6};
        for (int i = 0; i < 5; ++i) {
            Bytes v = bnBytes(key, names[i]);
            // Flipping bit 2 of the last byte keeps the item's length and leaves an odd prime
            // candidate odd, so only a check of the numbers against each other can notice the
            // change.
            if (damage == tags[i]) v.back() ^= 0x04;
            body = cat(body, item(tags[i], v));
        }
    }
    return apdu("E0 48 00 00", body, true);
}

}  // namespace

TEST(CardKeys, RsaPairsSignOnlyAfterThePinAndVerifyWithOpenSSL) {
    Card card(CardConfig{});
    KeyHost host{card};
    EXPECT_EQ(host.sw("E0 46 00 01 02 00 10"), 0x6982);
    card.setPinVerified(true);
    EXPECT_EQ(host.sw("E0 46 00 01 02 00 10"), 0x9000);
    EXPECT_EQ(host.sw("E0 46 00 01 02 00 10"), 0x6401);  // a used number
    EXPECT_EQ(host.sw("E0 46 00 11 02 00 10"), 0x6A88);  // outside 1 to 16
    // Size byte 11 is neither 10 (1024 bits) nor 20 (2048 bits). The refusal must leave number 2
    // free, because the next command generates there.
    EXPECT_EQ(host.sw("E0 46 00 02 02 00 11"), 0x6A80);
    const Bytes selfTest = host.send(fromHex("E0 46 00 02 02 01 20"));
    ASSERT_EQ(swOf(selfTest), 0x9000);

    EVP_PKEY* k1024 = host.publicKey(1);
    EVP_PKEY* k2048 = host.publicKey(2);
    ASSERT_EQ(EVP_PKEY_get_bits(k1024), 1024);
    ASSERT_EQ(EVP_PKEY_get_bits(k2048), 2048);
    // With 01 as its first data byte, generation also returns a private-key operation over a block
    // of 5A bytes. That block has no padding, and it fits because its top bit is clear while a
    // 2048-bit modulus has its top bit set.
    EXPECT_EQ(recover(k2048, dataOf(selfTest), RSA_NO_PADDING), Bytes(256, 0x5A));

    struct Alg {
        uint8_t byte;
        const char* md;
    };
    for (const Alg& a : {Alg{0x20, "SHA1"}, Alg{0x21, "MD5"}, Alg{0x22, "SHA256"}, Alg{0x23, "SHA384"},
                         Alg{0x24, "SHA512"}, Alg{0x06, "SM3"}}) {
        const Bytes digest = md(a.md, text("to be signed"));
        // Both sizes take each algorithm. The longest DigestInfo, for SHA-512, has 19 + 64 = 83
        // bytes, within the 117 that a 1024-bit key leaves after padding.
        for (uint8_t n : {1, 2}) {
            EVP_PKEY* pub = n == 1 ? k1024 : k2048;
            const Bytes sig = host.sign(n, a.byte, digest);
            if (a.byte == 0x06) {
                // OpenSSL signs with SM3 under RSA for no one: compare with the DigestInfo of OID 1.2.156.10197.1.401.
                EXPECT_EQ(recover(pub, sig, RSA_PKCS1_PADDING), cat(fromHex("3030300C06082A811CCF5501831105000420"), digest));
            } else {
                EXPECT_TRUE(opensslVerifies(pub, a.md, digest, sig)) << a.md << " key " << int(n);
            }
        }
        // The digest length must fit the algorithm byte exactly; a single extra byte is refused
        // before any signature is made.
        EXPECT_EQ(host.signCommand(1, a.byte, cat(digest, {0x00})), 0x6700) << a.md;
    }
    // 0x0h: the data as given, type 1 padding.
    const Bytes block = randomBytes(40);
    EXPECT_EQ(recover(k1024, host.sign(1, 0x00, block), RSA_PKCS1_PADDING), block);
    // Pair 1 has k = 128, so at most 117 bytes fit and 118 is the first length refused.
    EXPECT_EQ(host.signCommand(1, 0x00, Bytes(118, 1)), 0x6700);  // above k - 11

    // Parameter data is a request to fill in and sign (enrol_test.cpp); other data makes no key.
    EXPECT_EQ(host.sw(apdu("E0 46 01 03", cat({0x00, 0x10, 0x82}, text("request to sign at generation")), true)), 0x6A80);
    EXPECT_EQ(swOf(host.send(fromHex("E0 B4 01 03 02 20 00"))), 0x6A88);

    EXPECT_EQ(host.signCommand(1, 0x30, Bytes(20, 0)), 0x6A80);
    EXPECT_EQ(host.signCommand(9, 0x20, Bytes(20, 0)), 0x6A88);
    // Also shows that the refused sign commands since the last fetch left no signature behind.
    EXPECT_EQ(host.sw("E0 2A 9E 9A 00"), 0x6985);  // the last signature was fetched already
    card.setPinVerified(false);
    EXPECT_EQ(host.signCommand(1, 0x20, Bytes(20, 0)), 0x6982);
    EVP_PKEY_free(k1024);
    EVP_PKEY_free(k2048);
}

TEST(CardKeys, ImportedPairSignsForItsPublicKey) {
    Card card(CardConfig{});
    KeyHost host{card};
    EVP_PKEY* key = opensslRsa(1024);
    EXPECT_EQ(host.sw(importCommand(3, 16, key, true)), 0x6982);
    card.setPinVerified(true);
    // Each private item is spoiled in turn. The good import into number 3 further down succeeds
    // only because none of these refusals took the number.
    for (int tag : {4, 5, 6, 7, 8}) EXPECT_EQ(host.sw(importCommand(3, 16, key, true, tag)), 0x6A80) << tag;
    EXPECT_EQ(host.sw(importCommand(3, 20, key, true)), 0x6A80);  // size byte neither 16 nor 32
    ASSERT_EQ(host.sw(importCommand(3, 16, key, true)), 0x9000);
    EXPECT_EQ(host.sw(importCommand(3, 16, key, true)), 0x6401);
    const Bytes digest = md("SHA256", text("imported"));
    // The card signs with the imported private half, and OpenSSL checks with the key object the
    // items were taken from.
    EXPECT_TRUE(opensslVerifies(key, "SHA256", digest, host.sign(3, 0x22, digest)));

    // A public key alone encrypts and verifies but cannot sign.
    ASSERT_EQ(host.sw(importCommand(4, 16, key, false)), 0x9000);
    EXPECT_EQ(host.part(1, 4), bnBytes(key, OSSL_PKEY_PARAM_RSA_N));
    // The answer is 6A88, as for an absent pair: number 4 exists, but it has no private half to
    // sign or decrypt with.
    EXPECT_EQ(host.signCommand(4, 0x22, digest), 0x6A88);
    EXPECT_EQ(host.sw(apdu("E0 22 41 B8", {4, 0, 0})), 0x6A88);
    EVP_PKEY_free(key);
}

TEST(CardKeys, RsaEncryptDecryptAndVerifyOnTheKey) {
    Card card(CardConfig{});
    KeyHost host{card};
    card.setPinVerified(true);
    ASSERT_EQ(host.sw("E0 46 00 01 02 00 10"), 0x9000);
    ASSERT_EQ(host.sw("E0 46 00 02 02 01 20"), 0x9000);

    EXPECT_EQ(host.sw("E0 2A 86 80 03 00 01 02"), 0x6985);  // no environment
    const Bytes plain = text("sixteen byte key");
    ASSERT_EQ(host.sw(apdu("E0 22 81 B8", {1, 0, 0})), 0x9000);
    // The byte 00 goes in front of the plaintext only. The ciphertext comes back bare, one
    // 128-byte block for pair 1, and is handed to decryption unchanged.
    const Bytes ct = dataOf(host.send(apdu("E0 2A 86 80", cat({0x00}, plain))));
    ASSERT_EQ(ct.size(), 128u);
    EXPECT_EQ(host.sw(apdu("E0 22 41 B8", {1, 0, 0x80})), 0x6A80);  // 80 is for a 2048-bit key
    ASSERT_EQ(host.sw(apdu("E0 22 41 B8", {1, 0, 0})), 0x9000);
    EXPECT_EQ(dataOf(host.send(apdu("E0 2A 80 86", ct))), plain);
    // The changed ciphertext decrypts to an unrelated block without valid padding, which the card
    // answers with 6A80 and no plaintext.
    EXPECT_EQ(host.sw(apdu("E0 2A 80 86", flipBit(ct, 5))), 0x6A80);

    // Encrypted by OpenSSL under the 2048-bit key's public part, decrypted on the key.
    const Bytes ct2 = rsaWrap(host.part(1, 2), host.part(2, 2), plain);
    ASSERT_EQ(host.sw(apdu("E0 22 41 B8", {2, 0, 0x80})), 0x9000);
    // The PIN is checked at the decryption itself, not just when the environment is set.
    // Withdrawing it does not drop the environment: once it is back, the same command works
    // without a new MSE.
    card.setPinVerified(false);
    EXPECT_EQ(host.sw(apdu("E0 2A 80 86", ct2, true)), 0x6982);
    card.setPinVerified(true);
    EXPECT_EQ(dataOf(host.send(apdu("E0 2A 80 86", ct2, true))), plain);

    // Verification: right, wrong hash, damaged signature, recovery (9302 with the whole block).
    const Bytes hash = md("SHA256", text("verify me"));
    for (uint8_t n : {1, 2}) {
        const Bytes sig = host.sign(n, 0x22, hash);
        EXPECT_EQ(swOf(host.verify(n, hash, sig)), 0x9000) << int(n);
        EXPECT_EQ(swOf(host.verify(n, flipBit(hash, 31), sig)), 0x6A80);
        EXPECT_EQ(swOf(host.verify(n, hash, flipBit(sig, 9))), 0x6A80);
        // 35 bytes are no SHA-256 digest, and the card returns the recovered block instead of
        // comparing. For pair 1 that is 00 01, 74 bytes of FF, 00 and the 51-byte DigestInfo, 128
        // in all, with the hash in the last 32.
        const Bytes rec = host.verify(n, Bytes(35, 0), sig);
        ASSERT_EQ(swOf(rec), 0x9302);
        const Bytes block = dataOf(rec);
        ASSERT_EQ(block.size(), n == 1 ? 128u : 256u);
        EXPECT_EQ(Bytes(block.end() - 32, block.end()), hash);
        EXPECT_EQ(block[0], 0x00);
        EXPECT_EQ(block[1], 0x01);
    }
}

TEST(CardKeys, Sm2PairOnTheCurveEncryptsDecryptsAndSignsAtGeneration) {
    Card card(CardConfig{});
    KeyHost host{card};
    card.setPinVerified(true);
    EXPECT_EQ(host.sw("E0 46 02 05 00 00 03 00 84 80"), 0x6A80);  // SM2 takes SM3 only
    ASSERT_EQ(host.sw("E0 46 02 05 00 00 03 00 84 06"), 0x9000);
    const Bytes point = host.part(1, 5);
    ASSERT_EQ(point.size(), 64u);
    EXPECT_EQ(swOf(host.send(fromHex("E0 B4 02 05 02 20 00"))), 0x6A88);

    // OpenSSL takes the point as an SM2 public key and checks it is on the curve.
    const Bytes encoded = cat({0x04}, point);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(hostContext(), "SM2", nullptr);
    EVP_PKEY* pub = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(fctx), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(fctx, &pub, EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(hostContext(), pub, nullptr);
    EXPECT_EQ(EVP_PKEY_public_check(check), 1);

    const Bytes plain = text("sixteen byte key");
    ASSERT_EQ(host.sw(apdu("E0 22 81 B8", {5, 0, 0})), 0x9000);
    const Bytes ct = dataOf(host.send(apdu("E0 2A 86 80", cat({0x00}, plain), true)));
    // 65 bytes of ephemeral point with its 04, 32 of SM3 check value and 16 of encrypted text make
    // 113.
    ASSERT_EQ(ct.size(), 113u);
    EXPECT_EQ(ct[0], 0x04);
    ASSERT_EQ(host.sw(apdu("E0 22 41 B8", {5, 0, 0})), 0x9000);
    EXPECT_EQ(dataOf(host.send(apdu("E0 2A 80 86", ct, true))), plain);
    EXPECT_EQ(host.sw(apdu("E0 2A 80 86", flipBit(ct, 100), true)), 0x6A80);  // C3 no longer matches
    EXPECT_EQ(host.signCommand(5, 0x06, Bytes(32, 1)), 0x6A80);  // no plain SM2 signature

    // Sign-at-generation: the key fills its point into the request's zero point and signs the
    // result (SM3 with Z). The request: version 0, an empty name, the SM2 key, no attributes.
    auto requestWith = [](const Bytes& point) {
        // The lengths are fixed for a 64-byte point: 3 + 2 + 91 + 2 = 98, the outer 62. Another
        // point size or a non-empty name would need new length bytes.
        return cat(cat(fromHex("3062 020100 3000 3059301306072A8648CE3D020106082A811CCF5501822D 034200 04"), point), fromHex("A000"));
    };
    const Bytes rs = dataOf(host.send(apdu("E0 46 82 06", cat({0x00, 0x84, 0x06}, requestWith(Bytes(64, 0))), true)));
    ASSERT_EQ(rs.size(), 64u);
    // Rebuilt from the point read back, so the signature verifies only if the card signed exactly
    // these bytes, with nothing but the zero point replaced.
    const Bytes request = requestWith(host.part(1, 6));
    EVP_PKEY* pub6 = nullptr;
    {
        const Bytes p6 = cat({0x04}, host.part(1, 6));
        OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, p6.data(), p6.size());
        OSSL_PARAM* pp = OSSL_PARAM_BLD_to_param(b);
        // The same context serves a second import, so it is initialised again first.
        EVP_PKEY_fromdata_init(fctx);
        EVP_PKEY_fromdata(fctx, &pub6, EVP_PKEY_PUBLIC_KEY, pp);
        OSSL_PARAM_free(pp);
        OSSL_PARAM_BLD_free(b);
    }
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The two halves are 32 bytes each, r then s. ECDSA_SIG_set0 takes ownership of both numbers,
    // so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new_from_pkey(hostContext(), pub6, nullptr);
    // The identity enters Z and so the digest; it must be set, and the context attached, before
    // the verification is initialised. Its 16 bytes are the 0080 (128 bits) at the start of the Z
    // computed below.
    EVP_PKEY_CTX_set1_id(vctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(mctx, vctx);
    ASSERT_EQ(EVP_DigestVerifyInit_ex(mctx, nullptr, "SM3", hostContext(), nullptr, pub6, nullptr), 1);
    EXPECT_EQ(EVP_DigestVerify(mctx, der, size_t(derLen), request.data(), request.size()), 1);

    // The key verifies the same signature over its digest e = SM3(Z || M).
    const Bytes z = md("SM3", cat(cat(fromHex("0080"), text("1234567812345678")),
                                  cat(fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
                                          "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
                                          "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
                                          "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"),
                                      host.part(1, 6))));
    const Bytes e = md("SM3", cat(z, request));
    // Here the card gets the finished digest e and adds no Z of its own, so the host has to
    // compute both hashes.
    EXPECT_EQ(swOf(host.verify(6, e, rs)), 0x9000);
    EXPECT_EQ(swOf(host.verify(6, e, flipBit(rs, 40))), 0x6A80);

    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(vctx);  // borrowed by mctx, not freed with it
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(pub6);
    EVP_PKEY_CTX_free(check);
    EVP_PKEY_free(pub);
    EVP_PKEY_CTX_free(fctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
}

TEST(CardKeys, DeletionWaitsForTheButtonAndPairsPersist) {
    ulvex::test::TestRoot root;
    CardConfig c;
    // A state folder makes the pairs outlast the Card object. The inner block ends the first card
    // before the second opens the same folder.
    c.stateDir = root.path() + "/key";
    Bytes modulus;
    {
        Card card(c);
        KeyHost host{card};
        EXPECT_EQ(host.sw("E0 44 00 01 00"), 0x6982);
        card.setPinVerified(true);
        ASSERT_EQ(host.sw("E0 46 00 01 02 00 10"), 0x9000);
        ASSERT_EQ(host.sw("E0 46 00 02 02 00 10"), 0x9000);
        modulus = host.part(1, 1);
        EXPECT_EQ(host.sw("E0 44 00 07 00"), 0x6A88);
        EXPECT_EQ(host.sw("E0 44 00 1B 00"), 0x6A88);  // the transport key is not the host's
        // 9001 means the deletion is waiting for the button and nothing is gone yet. Until it is
        // settled, even reading a public key gets 6985.
        ASSERT_EQ(host.sw("E0 44 00 02 00"), 0x9001);
        EXPECT_EQ(swOf(host.send(fromHex("E0 B4 01 02 02 20 00"))), 0x6985);  // waiting
        card.refuse();
        EXPECT_EQ(host.sw("FD 09 1B 00 00"), 0x9000);
        EXPECT_EQ(host.part(1, 2).size(), 128u);  // refused: still there
        ASSERT_EQ(host.sw("E0 44 00 02 00"), 0x9001);
        // This time the button is pressed, and after the FD command number 2 answers 6A88 like a
        // number never used.
        card.press();
        EXPECT_EQ(host.sw("FD 00 00 00 00"), 0x9000);
        EXPECT_EQ(swOf(host.send(fromHex("E0 B4 01 02 02 20 00"))), 0x6A88);
    }
    Card again(c);
    KeyHost host{again};
    // Public parts can be read before the PIN is verified on the reopened card; signing needs it.
    EXPECT_EQ(host.part(1, 1), modulus);
    EXPECT_EQ(swOf(host.send(fromHex("E0 B4 01 02 02 20 00"))), 0x6A88);
    again.setPinVerified(true);
    EVP_PKEY* pub = host.publicKey(1);
    const Bytes digest = md("SHA1", text("kept"));
    // A matching modulus shows only that the public half was kept; this signature shows the
    // private half was kept as well.
    EXPECT_TRUE(opensslVerifies(pub, "SHA1", digest, host.sign(1, 0x20, digest)));
    EVP_PKEY_free(pub);
}

TEST(CardKeys, WrappedExportReencryptsToAnotherPair) {
    Card card(CardConfig{});
    KeyHost host{card};
    card.setPinVerified(true);
    ASSERT_EQ(host.sw("E0 46 00 01 02 00 10"), 0x9000);
    EVP_PKEY* target = opensslRsa(1024);
    // Only the public half of target goes to the card, so the card can encrypt to pair 2 but not
    // decrypt for it.
    ASSERT_EQ(host.sw(importCommand(2, 16, target, false)), 0x9000);

    // A key encrypted to pair 1 comes out encrypted to pair 2 (whose private half only OpenSSL has).
    const Bytes secret = randomBytes(16);
    const Bytes toPair1 = rsaWrap(host.part(1, 1), host.part(2, 1), secret);
    EXPECT_EQ(host.sw(apdu("E0 2A C6 C0", cat({0x00, 0x01}, toPair1))), 0x6985);  // no MSE
    // The MSE names the receiving pair, 2; the command data then names the source pair, 01, ahead
    // of the ciphertext.
    ASSERT_EQ(host.sw("E0 22 41 E8 03 02 00 00"), 0x9000);
    const Bytes out = dataOf(host.send(apdu("E0 2A C6 C0", cat({0x00, 0x01}, toPair1))));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(hostContext(), target, nullptr);
    // OpenSSL wants room for a full 128-byte block before it decrypts; len then drops to the 16
    // bytes of the secret.
    Bytes plain(256);
    size_t len = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain.data(), &len, out.data(), out.size()), 1);
    plain.resize(len);
    EXPECT_EQ(plain, secret);
    // The environment from the successful export still stands, so this 6A80 comes from the damaged
    // ciphertext and the next 6982 from the missing PIN, not from a missing MSE.
    EXPECT_EQ(host.sw(apdu("E0 2A C6 C0", cat({0x00, 0x01}, flipBit(toPair1, 3)))), 0x6A80);
    card.setPinVerified(false);
    EXPECT_EQ(host.sw(apdu("E0 2A C6 C0", cat({0x00, 0x01}, toPair1))), 0x6982);
    card.setPinVerified(true);
    // The attestation form 02 (device parameter 405) is tested in enrol_test.cpp.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(target);
}
