// Cipher contexts, the AES path and in-place encryption, against OpenSSL's ciphers fetched by name.
#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <sstream>

#include "CryptoFixtures.h"
#include "OsslCipher.h"

using namespace cryptotest;

namespace {

// Checks the cipher functions against results that OpenSSL gives for ciphers fetched by name.
// EvpCrypt makes the expected bytes in one call, while AesSteps drives an AES context through
// init, padding, updates and final with the input cut into pieces. The tests cover in-place
// ALG_Encrypt and ALG_Decrypt, the selector table, contexts and their finals, padding checks, key
// derivation and random bytes.
Bytes EvpCrypt(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool enc, bool padding) {
    // A library context of the test's own, so that the layer's provider loading is what the
    // default context gets.
    static OSSL_LIB_CTX* lib = [] {
        // Made once and kept for the whole run. Single DES, RC2 and RC4 come from the legacy
        // provider, the others from the default one.
        OSSL_LIB_CTX* l = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(l, "default");
        OSSL_PROVIDER_load(l, "legacy");
        return l;
    }();
    EVP_CIPHER* c = EVP_CIPHER_fetch(lib, name, nullptr);
    EXPECT_NE(c, nullptr) << name;
    if (!c) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), enc);
    EVP_CIPHER_CTX_set_padding(ctx, padding);
    // Padding adds at most one block, which is 16 bytes for the largest cipher used here.
    Bytes out(in.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    int ok = EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    // A failed final gives an empty result, so a comparison with real output fails.
    if (!ok) return {};
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Feeds in to the context piece by piece. The pieces must add up to the input's size: a smaller
// sum leaves bytes out, and a larger one reads past the end.
Bytes AesSteps(int type, int enc, bool padding, const Bytes& key, const Bytes& in, const std::vector<int>& pieces,
               int* finalOk) {
    void* ctx = nullptr;
    Bytes iv(16, 0);
    EXPECT_EQ(Ossl_CipherInit_AES(&ctx, type, key.data(), 16, iv.data(), 16, enc), 1);
    // Padding is set before the first update, since it affects how the data is finished.
    Ossl_CipherSetPadding_AES(ctx, padding);
    Bytes out(in.size() + 32);
    int at = 0, written = 0;
    for (int p : pieces) {
        int n = 0;
        EXPECT_EQ(Ossl_CipherUpdate_AES(ctx, out.data() + written, &n, in.data() + at, p), 1);
        at += p;
        written += n;
    }
    // Starts at 0, so a final that fails without setting a length adds nothing to the output.
    int n = 0;
    *finalOk = Ossl_CipherFinal_AES(ctx, out.data() + written, &n);
    out.resize(static_cast<size_t>(written + n));
    return out;
}

}  // namespace

TEST(AlgCrypt, AesLengthsAndRoundTrip) {
    Bytes key = fromHex("000102030405060708090A0B0C0D0E0F"), zero(16, 0);
    Bytes data = fromHex("00112233445566778899AABBCCDDEEFF");
    for (int type : {22, 23}) {
        const char* name = type == 22 ? "AES-128-CBC" : "AES-128-ECB";
        Bytes buf = data;
        // The call works in place, so the buffer must hold the padded result: 16 bytes of data
        // become 32, since a full last block gets a whole block of padding.
        buf.resize(48);
        ASSERT_EQ(ALG_Encrypt(buf.data(), 16, key.data(), type), 32);
        // ALG_Encrypt takes no IV, and the match shows that CBC runs with an all-zero one.
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 32), EvpCrypt(name, key, zero, data, true, true));
        EXPECT_EQ(ALG_Decrypt(buf.data(), 32, key.data(), type), 16);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16), data);

        Bytes raw = data;
        raw.resize(32);
        // The flag is combined with the cipher number in the same argument. Without padding, 16
        // bytes stay 16.
        const int noPad = static_cast<int>(type | ALG_NO_PADDING);
        ASSERT_EQ(ALG_Encrypt(raw.data(), 16, key.data(), noPad), 16);
        EXPECT_EQ(ALG_Decrypt(raw.data(), 16, key.data(), noPad), 16);
        EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 16), data);
        EXPECT_EQ(ALG_Encrypt(raw.data(), 15, key.data(), noPad), -1);  // not a whole block
    }
}

TEST(AlgCrypt, OpensslSelectorsMatchCiphersByName) {
    struct {
        int type;
        const char* name;
        int keyLength;
        bool block;
    } cases[] = {
        {1, "DES-CBC", 8, true},         {2, "DES-ECB", 8, true},         {3, "DES-OFB", 8, false},
        {4, "DES-CFB", 8, false},        {5, "DES-EDE-CBC", 16, true},    {6, "DES-EDE-ECB", 16, true},
        {7, "DES-EDE-OFB", 16, false},   {8, "DES-EDE-CFB", 16, false},   {9, "DES-EDE3-CBC", 24, true},
        {10, "DES-EDE3-ECB", 24, true},  {11, "DES-EDE3-OFB", 24, false}, {12, "DES-EDE3-CFB", 24, false},
        {13, "RC2-CBC", 16, true},       {14, "RC2-ECB", 16, true},       {15, "RC2-OFB", 16, false},
        {16, "RC2-CFB", 16, false},      {17, "RC4", 16, false},
    };
    Bytes key(24);
    // Gives 0x31, 0x34, 0x37 and so on, so the parts of a triple DES key differ and a mix-up
    // between them would show.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x31 + 3 * i);
    Bytes data = fromHex("54686520717569636B2062726F776E20666F78");  // 19 bytes
    Bytes iv(16, 0);
    for (const auto& c : cases) {
        Bytes k(key.begin(), key.begin() + c.keyLength);
        ASSERT_NE(X_EVP_enc(static_cast<OSSL_KEYTYPE>(c.type)), nullptr) << c.name;
        Bytes buf = data;
        // The spare 16 bytes take the padding: with 8-byte blocks the 19 bytes grow to 24, while
        // the stream modes stay at 19.
        buf.resize(data.size() + 16);
        int n = ALG_Encrypt(buf.data(), static_cast<int>(data.size()), k.data(), c.type);
        Bytes want = EvpCrypt(c.name, k, iv, data, true, true);
        ASSERT_EQ(n, static_cast<int>(want.size())) << c.name;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), want) << c.name;
        EXPECT_EQ(ALG_Decrypt(buf.data(), n, k.data(), c.type), static_cast<int>(data.size())) << c.name;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(data.size())), data) << c.name;
        if (c.block) {
            EXPECT_EQ(n % 8, 0) << c.name;
        }
    }
    // Numbers on either side of the 1 to 17 range, and the AES selectors 22 and 23, which
    // ALG_Encrypt accepts but this table does not hold.
    for (int type : {0, 18, 22, 23, 25}) EXPECT_EQ(X_EVP_enc(static_cast<OSSL_KEYTYPE>(type)), nullptr) << type;
    Bytes buf(32);
    // An unknown selector is reported as -1, not as a length.
    EXPECT_EQ(ALG_Encrypt(buf.data(), 8, key.data(), 99), -1);
}

TEST(OsslCipher, ContextsRc2BitsAndFinals) {
    // RC2 with 40 effective bits set after the init is OpenSSL's RC2-40-CBC.
    Bytes key = fromHex("0102030405"), iv = fromHex("0011223344556677"), data(21, 0x61);
    EVP_CIPHER_CTX* ctx = nullptr;
    // Selector 13 is RC2-CBC and starts with a 16-byte key, which the next call replaces with 5
    // bytes and 40 effective bits. The IV given here stays in use.
    ASSERT_EQ(Ossl_EncryptInitEx(&ctx, 13, fromHex("0102030405060708090A0B0C0D0E0F10").data(), iv.data(), 1), 1);
    ASSERT_EQ(Ossl_RC2_SetKey(ctx, 5, key.data(), 40), 1);
    Bytes out(64);
    int n1 = 0, n2 = 0;
    // 21 bytes leave 5 over after two 8-byte blocks, so the final has to add 3 bytes of padding.
    ASSERT_EQ(Ossl_EncryptUpdate(ctx, out.data(), &n1, data.data(), 21), 1);
    ASSERT_EQ(Ossl_EncryptFinal(ctx, out.data() + n1, &n2), 1);
    out.resize(static_cast<size_t>(n1 + n2));
    EXPECT_EQ(out, EvpCrypt("RC2-40-CBC", key, iv, data, true, true));

    // Decrypting garbage with padding: the final fails only when asked for the last block.
    Bytes k8 = fromHex("0123456789ABCDEF"), junk(16, 0x42), plain(32);
    for (int ask : {0, 1}) {
        ASSERT_EQ(Ossl_DecryptInitEx(&ctx, 1, k8.data(), iv.data(), 1), 1);
        int n = 0;
        Ossl_DecryptUpdate(ctx, plain.data(), &n, junk.data(), 16);
        // Carries the request into the final: with 0 the last block is not asked for and the call
        // gives 1, with 1 the bad padding is met and it gives 0.
        int last = ask;
        int r = Ossl_DecryptFinal(ctx, plain.data() + n, &last);
        if (ask) EXPECT_EQ(r, 0);
        else EXPECT_EQ(r, 1);
    }
    // Padding off by default in the plain Init; set on through the setter.
    ASSERT_EQ(Ossl_EncryptInit(&ctx, 2, k8.data(), nullptr), 1);
    Ossl_Cipher_SetPadding(ctx, 1);
    int n = 0, m = 0;
    Ossl_EncryptUpdate(ctx, plain.data(), &n, data.data(), 8);
    Ossl_EncryptFinal(ctx, plain.data() + n, &m);
    // One full DES block gives 16 bytes only if the setter turned padding on; without it there
    // would be 8.
    EXPECT_EQ(n + m, 16);
    EXPECT_EQ(Ossl_EncryptInitEx(nullptr, 1, k8.data(), iv.data(), 1), 0);
    // Starts as a value that is not null, so the check below proves that a failed init resets the
    // caller's pointer.
    EVP_CIPHER_CTX* none = reinterpret_cast<EVP_CIPHER_CTX*>(1);
    EXPECT_EQ(Ossl_EncryptInitEx(&none, 22, k8.data(), iv.data(), 1), 0);  // AES is not an OpenSSL selector
    EXPECT_EQ(none, nullptr);
    // A null context is refused with 0 before the other arguments matter.
    EXPECT_EQ(Ossl_EncryptFinal(none, nullptr, nullptr), 0);
    ASSERT_EQ(Ossl_EncryptInit(&ctx, 1, k8.data(), iv.data()), 1);
    EXPECT_EQ(Ossl_EncryptFinal(ctx, nullptr, nullptr), 1);  // frees without finishing
}

TEST(OsslCipher, AesBufferingInPieces) {
    Bytes key = fromHex("2B7E151628AED2A6ABF7158809CF4F3C"), zero(16, 0);
    // 45 bytes are two blocks and 13 bytes, so encryption gives 48 with 3 bytes of padding.
    Bytes data(45);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    for (int type : {22, 23}) {
        const char* name = type == 22 ? "AES-128-CBC" : "AES-128-ECB";
        Bytes want = EvpCrypt(name, key, zero, data, true, true);
        // The cuts cover a block completed across two updates, an empty update, and one update
        // holding several blocks and a rest. Each must give the same bytes as a single call.
        for (const auto& pieces : std::vector<std::vector<int>>{{45}, {1, 15, 16, 13}, {7, 9, 29}, {0, 40, 5}}) {
            int ok = 0;
            EXPECT_EQ(AesSteps(type, 1, true, key, data, pieces, &ok), want) << name;
            EXPECT_EQ(ok, 1);
        }
        // The same for decryption of the 48 bytes, with cuts on and off the block borders.
        for (const auto& pieces : std::vector<std::vector<int>>{{48}, {16, 16, 16}, {8, 8, 32}, {40, 8}, {1, 47}}) {
            int ok = 0;
            EXPECT_EQ(AesSteps(type, 0, true, key, want, pieces, &ok), data) << name;
            EXPECT_EQ(ok, 1);
        }
    }
    // A one-block ciphertext fed in two halves still keeps its block for the final.
    Bytes five = fromHex("0102030405");
    Bytes one = EvpCrypt("AES-128-CBC", key, zero, five, true, true);
    int ok = 0;
    // The second half completes the block, but it may be the last one and hold the padding, so it
    // must wait for the final, which cuts it to 5 bytes.
    EXPECT_EQ(AesSteps(22, 0, true, key, one, {8, 8}, &ok), five);
    EXPECT_EQ(ok, 1);
}

TEST(OsslCipher, AesFinalRefusesBadPadding) {
    Bytes key(16, 0x09), zero(16, 0);
    struct {
        const char* lastBlock;
        int ok;
    } cases[] = {
        {"000102030405060708090A0B0C0D0E00", 0},  // 0 is not a padding length
        {"000102030405060708090A0B0C0D0E11", 0},  // 17 is too long
        {"00010203040506070809030303030304", 0},  // 04 over bytes that are not all 04
        {"000102030405060708090A0B0C030303", 1},
        {"10101010101010101010101010101010", 1},  // a whole block of padding
    };
    for (const auto& c : cases) {
        Bytes plain = fromHex(c.lastBlock);
        // Encrypted without padding, so the chosen bytes become the last block exactly as written
        // and the decrypting side sees them as its padding.
        Bytes ct = EvpCrypt("AES-128-ECB", key, zero, plain, true, false);
        int ok = -1;
        Bytes out = AesSteps(23, 0, true, key, ct, {16}, &ok);
        EXPECT_EQ(ok, c.ok) << c.lastBlock;
        if (c.ok) {
            // The last byte is the count to remove: 03 leaves 13 bytes, and 10 in hex leaves none.
            EXPECT_EQ(out.size(), 16u - plain[15]);
        }
    }
    // Without padding, pending bytes cannot be finished.
    int ok = -1;
    // 20 bytes are one block and 4 bytes over, and the final must refuse those 4.
    AesSteps(23, 1, false, key, Bytes(20, 1), {20}, &ok);
    EXPECT_EQ(ok, 0);
    void* ctx = nullptr;
    // Selector 21 is not accepted as AES, and the context pointer stays null.
    EXPECT_EQ(Ossl_CipherInit_AES(&ctx, 21, key.data(), 16, zero.data(), 16, 1), 0);
    EXPECT_EQ(ctx, nullptr);
}

TEST(OsslCipher, BytesToKeyMatchesTheOpensslProgram) {
    std::string out;
    // -P prints the key and IV without encrypting anything, and -nosalt makes the result depend on
    // the password alone.
    ASSERT_EQ(RunOpenssl({"enc", "-des-ede3-cbc", "-k", "secret", "-nosalt", "-md", "md5", "-P"}, &out), 0) << out;
    std::string keyHex, ivHex;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The name is cut at the first space or equals sign, since the program may put a space
        // before the sign.
        std::string name = line.substr(0, line.find_first_of(" =")), value = line.substr(eq + 1);
        if (name == "key") keyHex = value;
        if (name == "iv") ivHex = value;
    }
    unsigned char key[24], iv[8];
    // Selector 9 is DES-EDE3-CBC, and the return value is its key length. The 24 key bytes and 8
    // IV bytes together take two MD5 results of 16 bytes.
    EXPECT_EQ(Ossl_BytesToKey(9, reinterpret_cast<const unsigned char*>("secret"), 6, key, iv), 24);
    EXPECT_EQ(toHex(key, 24), keyHex);
    EXPECT_EQ(toHex(iv, 8), ivHex);
    // An AES selector is refused with 0 here too.
    EXPECT_EQ(Ossl_BytesToKey(22, reinterpret_cast<const unsigned char*>("secret"), 6, key, iv), 0);
}

TEST(OsslCipher, RandomBytes) {
    unsigned char a[32] = {0}, b[32] = {0};
    EXPECT_EQ(Ossl_GetBytes(nullptr, 0, a, 32), 1);
    EXPECT_EQ(Ossl_GetBytes(reinterpret_cast<const unsigned char*>("seed"), 4, b, 32), 1);
    // Two runs of 32 random bytes agree with a chance of 1 in 2^256, so a match means that the
    // generator did not run.
    EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
    // A request for no bytes succeeds even with a null buffer.
    EXPECT_EQ(Ossl_GetBytes(reinterpret_cast<const unsigned char*>("seed"), 4, nullptr, 0), 1);
}
