// The cipher engine: software ciphers against OpenSSL's EVP, the key's block ciphers in pieces,
// RSA in software and on the key, SM2 pieces, the refusals, and signing digests.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstring>

#include "Alg/AlgCipher.h"
#include "FakeToken.h"
#include "P11ObjectList.h"

using namespace Ulvex;
using namespace ulvex_test;

namespace {
// Checks the cipher engine by encrypting the same data whole and in pieces and comparing the
// results with OpenSSL's, and by provoking refusals and comparing their status codes. The fixture
// joins a fake token, an object list and an engine; a test puts a key into the list, starts an
// operation with its handle and feeds data through one CK_DEVALG_DATA record, which carries the
// state from init through update to final. The fake token logs what reaches the key, so the tests
// can also tell how the engine cut the data and whether software or the key did the work.
constexpr uint64_t kSlot = 2;

Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    // The i >> 3 term keeps the bytes from repeating every 256: seed 5 gives 155 at index 0, but
    // 187 at index 256. A block swapped or sent twice in the 1000-byte test therefore changes the
    // result.
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed * 31 + i * 7 + (i >> 3));
    return b;
}

// OpenSSL's one-shot encryption, the reference for the engine.
Bytes Evp(const EVP_CIPHER* cipher, const Bytes& key, const unsigned char* iv, const Bytes& in, bool padding,
          int rc2Bits = 0) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is set first without a key, because the key length and the RC2 effective bits
    // must be in place before the key is expanded by the second init.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr), 1);
    EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
    if (rc2Bits) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv), 1);
    EVP_CIPHER_CTX_set_padding(ctx, padding);
    // The extra 64 bytes leave room for the padding block that the final call may add.
    Bytes out(in.size() + 64);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

struct CipherFixture : ::testing::Test {
    FakeToken token;
    CP11ObjectList list;
    // The engine keeps the list's address, so list must stay declared before it; members are built
    // in this order and destroyed in reverse.
    CAlgCipher engine{&list};
    CK_DEVALG_DATA data{};

    // The reference ciphers DES, RC2 and RC4 live in OpenSSL's legacy provider.
    static inline OSSL_PROVIDER* legacy = nullptr;
    static inline OSSL_PROVIDER* standard = nullptr;
    static void SetUpTestSuite() {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Once a provider is loaded by hand, OpenSSL no longer loads the default one by itself, so
        // without this line AES and SM4 would not be found.
        standard = OSSL_PROVIDER_load(nullptr, "default");
    }
    static void TearDownTestSuite() { OSSL_PROVIDER_unload(legacy); }
    void SetUp() override { list.SetTokenAccess(&token); }

    // Callers here keep the default key type even for RC4, SM4 and AES keys, so it is the
    // mechanism that tells the cases apart. The stated length of 8 for the class and type needs a
    // 64-bit unsigned long.
    uint64_t SecretKey(const Bytes& value, unsigned long keyType = 0x13) {
        auto node = CP11ObjectNode::Create();
        unsigned long cls = CKO_SECRET_KEY;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_KEY_TYPE, &keyType, 8},
                            {CKA_VALUE, (void*)value.data(), value.size()}};
        node->CreateFromAttr(kSlot, 0, t, 3);
        return list.Add(node);
    }

    // Encrypts in through the engine, feeding it in pieces of the given sizes (the rest last).
    Bytes Run(CK_MECHANISM mechanism, uint64_t key, const Bytes& in, std::vector<size_t> pieces = {}) {
        engine.ALG_EncryptInit(&data, &mechanism, key);
        Bytes out;
        size_t at = 0;
        // The whole length serves as the last piece and is cut to what is left: 77 bytes with
        // pieces 3, 9 and 1 end with one of 64, and an empty list gives a single piece.
        pieces.push_back(in.size());
        for (size_t piece : pieces) {
            piece = std::min(piece, in.size() - at);
            unsigned long need = 0;
            // This call asks for the size and must not take in the data, or the piece would be
            // encrypted twice and the comparison would fail.
            engine.ALG_EncryptUpdate(&data, const_cast<unsigned char*>(in.data()) + at, piece, nullptr, &need);
            Bytes chunk(need + 1);  // never empty: a null buffer asks for the size
            // The room offered is exactly the size that was asked for, not the spare byte as well,
            // so an answer that is too small shows up as a refusal.
            unsigned long got = need;
            engine.ALG_EncryptUpdate(&data, const_cast<unsigned char*>(in.data()) + at, piece, chunk.data(), &got);
            // The output may be shorter than the size announced, so just the bytes reported as
            // written are kept.
            out.insert(out.end(), chunk.begin(), chunk.begin() + long(got));
            at += piece;
        }
        unsigned long need = 0;
        engine.ALG_EncrypFinal(&data, nullptr, &need);
        Bytes last(need + 1);
        unsigned long got = need;
        engine.ALG_EncrypFinal(&data, last.data(), &got);
        out.insert(out.end(), last.begin(), last.begin() + long(got));
        EXPECT_EQ(uint64_t(data.finished), 1u);
        return out;
    }
};
}  // namespace

TEST_F(CipherFixture, SoftwareCiphersEqualOpenSsl) {
    unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Mirrors the RC2 CBC parameter: the effective key bits first, then the initial vector. ECB
    // takes the bits alone, as rc2EcbBits.
    struct Rc2Params {
        unsigned long bits;
        unsigned char iv[8];
    } rc2 = {64, {8, 7, 6, 5, 4, 3, 2, 1}};
    unsigned long rc2EcbBits = 40;
    struct Case {
        const char* name;
        unsigned long mechanism;
        size_t keyLength;
        const EVP_CIPHER* reference;
        void* param;
        unsigned long paramLength;
        bool padding;
        int rc2Bits;
        size_t dataLength;
    } cases[] = {
        {"DES-ECB", CKM_DES_ECB, 8, EVP_des_ecb(), nullptr, 0, false, 0, 48},
        {"DES-CBC", CKM_DES_CBC, 8, EVP_des_cbc(), iv, 8, false, 0, 48},
        {"DES-CBC-PAD", CKM_DES_CBC_PAD, 8, EVP_des_cbc(), iv, 8, true, 0, 45},
        {"3DES-ECB 16", CKM_DES3_ECB, 16, EVP_des_ede_ecb(), nullptr, 0, false, 0, 40},
        {"3DES-ECB 24", CKM_DES3_ECB, 24, EVP_des_ede3_ecb(), nullptr, 0, false, 0, 40},
        {"3DES-CBC 16", CKM_DES3_CBC, 16, EVP_des_ede_cbc(), iv, 8, false, 0, 64},
        {"3DES-CBC 24", CKM_DES3_CBC, 24, EVP_des_ede3_cbc(), iv, 8, false, 0, 64},
        {"3DES-CBC-PAD 24", CKM_DES3_CBC_PAD, 24, EVP_des_ede3_cbc(), iv, 8, true, 0, 64},
        {"RC2-ECB 40 bits", CKM_RC2_ECB, 16, EVP_rc2_ecb(), &rc2EcbBits, 8, false, 40, 32},
        {"RC2-CBC 64 bits", CKM_RC2_CBC, 16, EVP_rc2_cbc(), &rc2, sizeof rc2, false, 64, 32},
        {"RC2-CBC-PAD 64 bits", CKM_RC2_CBC_PAD, 10, EVP_rc2_cbc(), &rc2, sizeof rc2, true, 64, 33},
        {"RC4 5 bytes", CKM_RC4, 5, EVP_rc4(), nullptr, 0, false, 0, 77},
        {"RC4 40 bytes", CKM_RC4, 40, EVP_rc4(), nullptr, 0, false, 0, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes key = Pattern(c.keyLength, 3), in = Pattern(c.dataLength, 5);
        // The reference wants the bare initial vector, which for RC2 lies inside the parameter
        // behind the bits. ECB and RC4 have none.
        const unsigned char* refIv = c.param == &rc2 ? rc2.iv : (c.param == iv ? iv : nullptr);
        const Bytes expected = Evp(c.reference, key, refIv, in, c.padding, c.rc2Bits);
        const uint64_t handle = SecretKey(key);
        CK_MECHANISM m{c.mechanism, c.param, c.paramLength};
        EXPECT_EQ(Run(m, handle, in), expected);
        // These pieces cross the 8-byte blocks: after 3 bytes no block is complete, after 12 one
        // is with 4 bytes waiting, and after 13 there are still 5 waiting. The init in Run starts
        // the same record afresh.
        EXPECT_EQ(Run(m, handle, in, {3, 9, 1}), expected);
    }
}

TEST_F(CipherFixture, KeyBlockCipherInPiecesEqualsOneShotAndStandardCbc) {
    const Bytes key16 = Pattern(16, 1), key32 = Pattern(32, 2), in = Pattern(1000, 9);
    unsigned char iv[16];
    for (int i = 0; i < 16; i++) iv[i] = uint8_t(0xA0 + i);
    struct Case {
        unsigned long mechanism;
        const Bytes& key;
        const EVP_CIPHER* reference;
        bool padding;
    } cases[] = {
        {0x80110001, key16, EVP_sm4_cbc(), false},     {0x80110002, key16, EVP_sm4_ecb(), false},
        {0x80110101, key16, EVP_sm4_cbc(), true},      {0x80120001, key32, EVP_aes_256_cbc(), false},
        {0x80120102, key32, EVP_aes_256_ecb(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mechanism));
        const uint64_t handle = SecretKey(c.key);
        // The low byte of these mechanisms is 1 for CBC and 2 for ECB, with or without the padding
        // bit 0x100.
        const bool cbc = (c.mechanism & 0xFF) == 1;
        CK_MECHANISM m{c.mechanism, cbc ? iv : nullptr, cbc ? 16ul : 0ul};
        // Without padding whole blocks (992 bytes); with padding 1000 bytes, whose last 8 are padded.
        const Bytes padded = c.padding ? in : Bytes(in.begin(), in.end() - 8);
        // The log grows over all runs, so it is emptied for each case and compared before the runs
        // in pieces add to it.
        token.pieces.clear();
        const Bytes oneShot = Run(m, handle, padded);
        // The key gets at most 400 bytes, or 25 blocks, at a time. 992 bytes go as 400, 400 and
        // 192; with padding the remaining 8 bytes are filled to a last block of 16.
        const std::vector<uint32_t> sent = c.padding ? std::vector<uint32_t>{400, 400, 192, 16}
                                                     : std::vector<uint32_t>{400, 400, 192};
        EXPECT_EQ(token.pieces, sent);
        EXPECT_EQ(Run(m, handle, padded, {400, 400}), oneShot);
        // 7 and 393 bytes make up 400 across two calls, then 15 and 1 make one block, so bytes
        // held back must join the next call in the right order.
        EXPECT_EQ(Run(m, handle, padded, {7, 393, 15, 1}), oneShot);
        // Equality with one-shot CBC shows that chaining carries over between pieces; starting
        // again with the first initial vector would change the output from byte 400 on.
        EXPECT_EQ(oneShot, Evp(c.reference, c.key, cbc ? iv : nullptr, padded, c.padding));
    }
}

TEST_F(CipherFixture, KeyCipherKeepsPartialBlocksAndTheKeyRefusesAnUnpaddedRest) {
    const uint64_t handle = SecretKey(Pattern(16, 4));
    CK_MECHANISM m{0x80110002, nullptr, 0};
    Bytes in = Pattern(20, 1), out(32);
    engine.ALG_EncryptInit(&data, &m, handle);
    // The variable is the room on entry and the number written on return, so it is set again
    // before the final call.
    unsigned long got = out.size();
    engine.ALG_EncryptUpdate(&data, in.data(), 20, out.data(), &got);
    EXPECT_EQ(got, 16u);
    // Of the 20 bytes one block of 16 is sent and 4 wait in the record, since the key works on
    // whole blocks until the final call.
    EXPECT_EQ(uint64_t(data.pendingCount), 4u);
    EXPECT_EQ(token.pieces, (std::vector<uint32_t>{16}));
    got = out.size();
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncrypFinal(&data, out.data(), &got); }), 0xE0110053u);
    EXPECT_EQ(token.pieces, (std::vector<uint32_t>{16, 4}));  // the 4 bytes went to the key, which refused
    // A refused final call still ends the operation, so the update below is turned away for want
    // of a running one.
    EXPECT_EQ(uint64_t(data.finished), 1u);
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncryptUpdate(&data, in.data(), 4, out.data(), &got); }), 0xE0110054u);
}

TEST_F(CipherFixture, RsaRunsInSoftwareWithoutAKeyIndexAndOnTheKeyWithOne) {
    EVP_PKEY* pkey = EVP_RSA_gen(1024);
    BIGNUM *n = nullptr, *e = nullptr;
    EVP_PKEY_get_bn_param(pkey, "n", &n);
    EVP_PKEY_get_bn_param(pkey, "e", &e);
    // Sized from the numbers themselves; a 1024-bit modulus gives 128 bytes, which is also the
    // length of the encrypted output expected below.
    Bytes modulus(size_t(BN_num_bytes(n))), exponent(size_t(BN_num_bytes(e)));
    BN_bn2bin(n, modulus.data());
    BN_bn2bin(e, exponent.data());
    BN_free(n);
    BN_free(e);

    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_PUBLIC_KEY, rsa = CKK_RSA;
    // Index 0 means the key has no place on the token, which is what makes the engine build a
    // software key at init.
    unsigned char index = 0;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_KEY_TYPE, &rsa, 8}, {CKA_MODULUS, modulus.data(), modulus.size()},
                        {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}, {CKA_VENDOR_KEY_INDEX, &index, 1}};
    node->CreateFromAttr(kSlot, 0, t, 5);
    const uint64_t handle = list.Add(node);
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    engine.ALG_EncryptInit(&data, &m, handle);
    ASSERT_NE(static_cast<unsigned char*>(data.softKey), nullptr);
    EXPECT_EQ(std::memcmp(data.softKey, "ME 3", 4), 0);
    Bytes in = {'s', 'e', 'c', 'r', 'e', 't'}, out(128);
    unsigned long got = 0;
    // The size query answers 128, and got then serves as the room for the real call.
    engine.ALG_EncryptUpdate(&data, in.data(), in.size(), nullptr, &got);
    EXPECT_EQ(got, 128u);
    engine.ALG_EncryptUpdate(&data, in.data(), in.size(), out.data(), &got);
    ASSERT_EQ(got, 128u);
    // The final call clears the software key from the record even though it is given no buffer.
    engine.ALG_EncrypFinal(&data, nullptr, &got);
    EXPECT_EQ(static_cast<unsigned char*>(data.softKey), nullptr);

    // The padding is random, so two encryptions of the same text differ and there is no fixed
    // output to compare with. Decrypting with the private half and getting the text back is the
    // proof.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char plain[128];
    size_t plainLength = sizeof plain;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain, &plainLength, out.data(), out.size()), 1);
    EXPECT_EQ(Bytes(plain, plain + plainLength), in);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);

    index = 5;
    // The node is changed after it was added to the list, and the same handle must now lead to the
    // key: no software key at init, and a logged call with index 5 and 6 bytes.
    node->SetValue(CKA_VENDOR_KEY_INDEX, &index, 1, 1);
    engine.ALG_EncryptInit(&data, &m, handle);
    EXPECT_EQ(static_cast<unsigned char*>(data.softKey), nullptr);
    got = out.size();
    engine.ALG_EncryptUpdate(&data, in.data(), in.size(), out.data(), &got);
    EXPECT_EQ(token.calls.back(), "rsa 5 6");
}

TEST_F(CipherFixture, Sm2OnTheKeyIsSizedFromItsPieces) {
    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_PUBLIC_KEY, ec = CKK_EC;
    unsigned char index = 4;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_KEY_TYPE, &ec, 8}, {CKA_VENDOR_KEY_INDEX, &index, 1}};
    node->CreateFromAttr(kSlot, 0, t, 3);
    CK_MECHANISM m{CKM_SM2_ON_KEY, nullptr, 0};
    engine.ALG_EncryptInit(&data, &m, list.Add(node));
    Bytes in = Pattern(40, 2);
    unsigned long need = 0;
    engine.ALG_EncryptUpdate(&data, in.data(), in.size(), nullptr, &need);
    // The size is counted in pieces, with the short last one taken as full: 40 bytes are 16, 16
    // and 8, so three outputs.
    EXPECT_EQ(need, 3 * kSm2PieceOutput);
    Bytes out(need);
    // One byte too little is refused before anything reaches the key; the log checked below holds
    // just the three pieces of the call that succeeds.
    unsigned long got = need - 1;
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncryptUpdate(&data, in.data(), in.size(), out.data(), &got); }), 0xE0110055u);
    got = need;
    engine.ALG_EncryptUpdate(&data, in.data(), in.size(), out.data(), &got);
    // Each output is 97 bytes longer than its input: 16 gives 113 and 8 gives 105, so 331 bytes in
    // all.
    EXPECT_EQ(got, 113u + 113u + 105u);
    EXPECT_EQ(token.pieces, (std::vector<uint32_t>{16, 16, 8}));
    // The fake token puts the input at offset 97 of its output, so byte 210 must be the first byte
    // of the second piece.
    EXPECT_EQ(out[113 + 97], in[16]);  // the second piece's output follows the first
}

TEST_F(CipherFixture, RefusedInitsAndUpdates) {
    const uint64_t des = SecretKey(Pattern(8, 1));
    struct Case {
        const char* name;
        unsigned long mechanism;
        uint64_t key;
        uint32_t code;
    } cases[] = {
        {"unknown mechanism", 0x1234, des, 0xE0110050},
        {"unknown key handle", CKM_DES_ECB, 0x80009999, 0xE0110052},
        {"key longer than the record's field", 0x80110002, SecretKey(Pattern(241, 1)), 0xE0110001},
        {"vendor key too short", 0x80120002, SecretKey(Pattern(16, 1)), 0xE0110001},
        {"DES key of 7 bytes", CKM_DES_ECB, SecretKey(Pattern(7, 1)), 0xE0110001},
        {"CBC without its initial vector", CKM_DES_CBC, des, 0xE0110001},
    };
    // The parameter is null throughout, which matters just for the CBC case. Both directions must
    // give the same code, so the checks may not differ between encryption and decryption.
    for (const auto& c : cases) {
        CK_MECHANISM m{c.mechanism, nullptr, 0};
        EXPECT_EQ(thrownStatus([&] { engine.ALG_EncryptInit(&data, &m, c.key); }), c.code) << c.name;
        EXPECT_EQ(thrownStatus([&] { engine.ALG_DecryptInit(&data, &m, c.key); }), c.code) << c.name;
    }
    // A zeroed record that no init has touched gets the same code as one whose operation has
    // ended; a null record counts as a bad argument.
    CK_DEVALG_DATA fresh{};
    unsigned char buffer[16];
    unsigned long length = sizeof buffer;
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncryptUpdate(&fresh, buffer, 8, buffer, &length); }), 0xE0110054u);
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncryptUpdate(nullptr, buffer, 8, buffer, &length); }), 0xE0110001u);

    CK_MECHANISM m{CKM_DES_ECB, nullptr, 0};
    engine.ALG_EncryptInit(&data, &m, des);
    // An 8-byte room for 16 bytes of output. Neither this refusal nor the one for the null length
    // ends the operation, because the 3-byte update after them must still go through.
    length = 8;
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncryptUpdate(&data, buffer, 16, buffer, &length); }), 0xE0110055u);
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncryptUpdate(&data, buffer, 8, buffer, nullptr); }), 0xE0110001u);
    length = sizeof buffer;
    engine.ALG_EncryptUpdate(&data, buffer, 3, buffer, &length);  // 3 bytes wait in OpenSSL's context
    length = sizeof buffer;
    // An unpadded rest gets the same status from the software cipher as from the key in the
    // partial-block test, so callers need not know which one ran.
    EXPECT_EQ(thrownStatus([&] { engine.ALG_EncrypFinal(&data, buffer, &length); }), 0xE0110053u);
}

TEST_F(CipherFixture, SigningDigestsBareAndAsDigestInfo) {
    const Bytes in = {'a', 'b', 'c'};
    unsigned char out[128];
    unsigned long length = sizeof out;
    // The last argument chooses the form: 1 gives the bare digest, 0 puts the DigestInfo prefix
    // before it.
    engine.X_CalcDigest(CKM_SHA256_RSA_PKCS, in.data(), in.size(), out, &length, 1);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(out[0], 0xBA);  // SHA-256("abc") = ba7816bf...
    EXPECT_EQ(out[31], 0xAD);

    length = sizeof out;
    engine.X_CalcDigest(CKM_SHA256_RSA_PKCS, in.data(), in.size(), out, &length, 0);
    const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // 19 prefix bytes and 32 digest bytes make 51. The prefix agrees: its second byte 0x31 counts
    // the 49 bytes after it, and its last byte 0x20 the digest.
    ASSERT_EQ(length, sizeof prefix + 32);
    EXPECT_EQ(std::memcmp(out, prefix, sizeof prefix), 0);
    EXPECT_EQ(out[sizeof prefix], 0xBA);

    const struct {
        unsigned long mechanism;
        unsigned long length;
    } sizes[] = {{CKM_MD5_RSA_PKCS, 16}, {CKM_SHA384_RSA_PKCS, 48}, {CKM_SHA512_RSA_PKCS, 64}, {0x6, 20}};
    for (const auto& s : sizes) {
        // Each call overwrites length with the digest's size, so without this reset the 48 bytes
        // of SHA-384 would not fit into the 16 left by MD5.
        length = sizeof out;
        engine.X_CalcDigest(s.mechanism, in.data(), in.size(), out, &length, 1);
        EXPECT_EQ(length, s.length) << s.mechanism;
    }
    // Room for 10 bytes cannot hold the 32 of SHA-256, so the call must refuse and not shorten the
    // digest.
    length = 10;
    EXPECT_EQ(thrownStatus([&] { engine.X_CalcDigest(CKM_SHA256_RSA_PKCS, in.data(), 3, out, &length, 1); }), 0xE0110055u);
}
