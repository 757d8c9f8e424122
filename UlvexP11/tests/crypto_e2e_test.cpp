// The installed module against a simulated key, through its function list: objects made and
// destroyed, RSA verification in software and on the key, SM2 key pairs, secret keys and encryption.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "E2EStack.h"

namespace {
using namespace p11e2e;

enum : CK_ULONG {
    kClass = 0x0, kToken = 0x1, kPrivate = 0x2, kLabel = 0x3, kValue = 0x11, kKeyType = 0x100, kEncrypt = 0x104,
    kDecrypt = 0x105, kSign = 0x108, kVerify = 0x10A, kModulus = 0x120, kModulusBits = 0x121, kExponent = 0x122,
    kEcPoint = 0x181
};
constexpr CK_ULONG kPublicKey = 2, kPrivateKey = 3, kSecretKey = 4;
constexpr CK_FLAGS kReuse = CKF_SERIAL_SESSION | CKF_RW_SESSION | CKF_REUSE_SESSION;

struct CryptoEndToEnd : ModuleEndToEnd {
    CK_SESSION_HANDLE Open(CK_SLOT_ID slot, CK_FLAGS flags, bool login) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(slot, flags, nullptr, nullptr, &h), CKR_OK);
        CK_UTF8CHAR pin[] = "12345678";
        if (login) EXPECT_EQ(p11->C_Login(h, CKU_USER, pin, 8), CKR_OK);
        return h;
    }
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> t) {
        std::vector<CK_OBJECT_HANDLE> all;
        EXPECT_EQ(p11->C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
        // One at a time, as standard tools ask: the search keeps its place.
        CK_OBJECT_HANDLE one = 0;
        CK_ULONG n = 0;
        while (p11->C_FindObjects(h, &one, 1, &n) == CKR_OK && n == 1 && all.size() < 100) all.push_back(one);
        EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
        return all;
    }
    std::vector<CK_BYTE> Attribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ULONG type) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (p11->C_GetAttributeValue(h, o, &a, 1) != CKR_OK) return {};
        std::vector<CK_BYTE> v(a.ulValueLen);
        a.pValue = v.data();
        EXPECT_EQ(p11->C_GetAttributeValue(h, o, &a, 1), CKR_OK);
        return v;
    }
    // Logging out drops the token library's cached objects of the slot, so the next search reads
    // what was written to the key.
    void Relogin(CK_SESSION_HANDLE h) {
        CK_UTF8CHAR pin[] = "12345678";
        EXPECT_EQ(p11->C_Logout(h), CKR_OK);
        EXPECT_EQ(p11->C_Login(h, CKU_USER, pin, 8), CKR_OK);
    }
};

std::vector<CK_BYTE> Bn(const BIGNUM* n) {
    std::vector<CK_BYTE> v(BN_num_bytes(n));
    BN_bn2bin(n, v.data());
    return v;
}

// A software RSA public key made into an object, OpenSSL's signature checked by C_Verify; the object
// is kept by sessions without the reuse flag and deleted in a reuse session.
TEST_F(CryptoEndToEnd, SoftwarePublicKeyVerifiesAndIsDestroyedOnlyInAReuseSession) {
    const CK_SLOT_ID slot = Plug();
    const CK_SESSION_HANDLE plain = Open(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, true);
    const CK_SESSION_HANDLE reuse = Open(slot, kReuse, false);

    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    BIGNUM *n = nullptr, *e = nullptr;
    EVP_PKEY_get_bn_param(key, "n", &n);
    EVP_PKEY_get_bn_param(key, "e", &e);
    std::vector<CK_BYTE> modulus = Bn(n), exponent = Bn(e);
    BN_free(n);
    BN_free(e);
    CK_BYTE text[] = "a text signed by OpenSSL";
    std::vector<CK_BYTE> sig(256);
    size_t sigLen = sig.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(md, sig.data(), &sigLen, text, sizeof text - 1), 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);

    CK_ULONG cls = kPublicKey, rsa = 0;
    CK_BYTE no = 0, yes = 1;
    char label[] = "openssl key";
    CK_ATTRIBUTE t[] = {{kClass, &cls, 8},          {kKeyType, &rsa, 8},
                        {kToken, &no, 1},           {kVerify, &yes, 1},
                        {kLabel, label, 11},        {kModulus, modulus.data(), modulus.size()},
                        {kExponent, exponent.data(), exponent.size()}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(p11->C_CreateObject(plain, t, 7, &object), CKR_OK);
    ASSERT_NE(object, 0u);
    const std::vector<CK_ATTRIBUTE> byLabel = {{kLabel, label, 11}};
    EXPECT_EQ(Find(plain, byLabel), std::vector<CK_OBJECT_HANDLE>{object});

    CK_MECHANISM sha256Rsa{0x40, nullptr, 0};
    ASSERT_EQ(p11->C_VerifyInit(plain, &sha256Rsa, object), CKR_OK);
    EXPECT_EQ(p11->C_Verify(plain, text, sizeof text - 1, sig.data(), sigLen), CKR_OK);
    ASSERT_EQ(p11->C_VerifyInit(plain, &sha256Rsa, object), CKR_OK);
    text[0] ^= 1;
    EXPECT_EQ(p11->C_Verify(plain, text, sizeof text - 1, sig.data(), sigLen), CKR_SIGNATURE_INVALID);
    // The verification ended with the refusal.
    EXPECT_EQ(p11->C_Verify(plain, text, sizeof text - 1, sig.data(), sigLen), CKR_OPERATION_NOT_INITIALIZED);

    EXPECT_EQ(p11->C_DestroyObject(plain, object), CKR_ACTION_PROHIBITED);
    EXPECT_EQ(Find(plain, byLabel).size(), 1u);
    EXPECT_EQ(p11->C_DestroyObject(reuse, object), CKR_OK);
    EXPECT_TRUE(Find(plain, byLabel).empty());
    EXPECT_NE(p11->C_DestroyObject(reuse, object), CKR_OK);
}

// A key pair inside the key signs, and C_Verify checks on the key: the signature is accepted, a
// changed text refused.
TEST_F(CryptoEndToEnd, KeyPairOnTheKeyVerifiesItsOwnSignature) {
    const CK_SLOT_ID slot = Plug();
    const CK_SESSION_HANDLE h = Open(slot, kReuse, true);
    CK_ULONG rsa = 0, bits = 2048;
    CK_BYTE exponent[] = {1, 0, 1}, yes = 1;
    CK_MECHANISM gen{0x0, nullptr, 0};
    CK_ATTRIBUTE pubT[] = {{kKeyType, &rsa, 8}, {kModulusBits, &bits, 8}, {kExponent, exponent, 3},
                           {kToken, &yes, 1}, {kVerify, &yes, 1}};
    CK_ATTRIBUTE priT[] = {{kToken, &yes, 1}, {kPrivate, &yes, 1}, {kSign, &yes, 1}};
    CK_OBJECT_HANDLE pub = 0, pri = 0;
    ASSERT_EQ(p11->C_GenerateKeyPair(h, &gen, pubT, 5, priT, 3, &pub, &pri), CKR_OK);
    Relogin(h);
    CK_ULONG priClass = kPrivateKey, pubClass = kPublicKey;
    const auto keys = Find(h, {{kClass, &priClass, 8}});
    const auto pubs = Find(h, {{kClass, &pubClass, 8}});
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(pubs.size(), 1u);

    CK_MECHANISM sha256Rsa{0x40, nullptr, 0};
    CK_BYTE text[] = "signed and checked on the key";
    CK_BYTE sig[256];
    CK_ULONG sigLen = sizeof sig;
    ASSERT_EQ(p11->C_SignInit(h, &sha256Rsa, keys[0]), CKR_OK);
    ASSERT_EQ(p11->C_Sign(h, text, sizeof text - 1, sig, &sigLen), CKR_OK);
    ASSERT_EQ(sigLen, 256u);
    ASSERT_EQ(p11->C_VerifyInit(h, &sha256Rsa, pubs[0]), CKR_OK);
    EXPECT_EQ(p11->C_Verify(h, text, sizeof text - 1, sig, sigLen), CKR_OK);
    sig[100] ^= 0x40;
    ASSERT_EQ(p11->C_VerifyInit(h, &sha256Rsa, pubs[0]), CKR_OK);
    EXPECT_EQ(p11->C_Verify(h, text, sizeof text - 1, sig, sigLen), CKR_SIGNATURE_INVALID);
}

// SM2 key pairs are made on the key and stored with their public point; C_Sign hands the key pair
// inside the key to the key, whose refusal comes back mapped, the size query first.
TEST_F(CryptoEndToEnd, Sm2KeyPairIsStoredAndCSignIsTheKeys) {
    const CK_SLOT_ID slot = Plug();
    const CK_SESSION_HANDLE h = Open(slot, kReuse, true);
    CK_ULONG ec = 3;
    CK_BYTE yes = 1;
    CK_MECHANISM gen{0x1040, nullptr, 0};
    CK_ATTRIBUTE pubT[] = {{kKeyType, &ec, 8}, {kToken, &yes, 1}};
    CK_ATTRIBUTE priT[] = {{kToken, &yes, 1}, {kPrivate, &yes, 1}, {kSign, &yes, 1}, {kKeyType, &ec, 8}};
    CK_OBJECT_HANDLE pub = 0, pri = 0;
    ASSERT_EQ(p11->C_GenerateKeyPair(h, &gen, pubT, 2, priT, 4, &pub, &pri), CKR_OK);
    Relogin(h);
    CK_ULONG priClass = kPrivateKey, pubClass = kPublicKey;
    const auto keys = Find(h, {{kClass, &priClass, 8}});
    const auto pubs = Find(h, {{kClass, &pubClass, 8}});
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(pubs.size(), 1u);
    EXPECT_EQ(keys[0], pri);  // the handles answered are the stored objects' own
    EXPECT_EQ(pubs[0], pub);
    const CK_BYTE sm2Curve[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    EXPECT_EQ(Attribute(h, pub, 0x180), std::vector<CK_BYTE>(sm2Curve, sm2Curve + sizeof sm2Curve));
    const auto point = Attribute(h, pubs[0], kEcPoint);
    ASSERT_EQ(point.size(), 65u);  // 04 || X || Y of a real SM2 pair
    EXPECT_EQ(point[0], 0x04);

    CK_MECHANISM sm2{0x1041, nullptr, 0};
    CK_BYTE digest[32] = {1, 2, 3};
    CK_BYTE sig[256];
    CK_ULONG sigLen = 0;
    ASSERT_EQ(p11->C_SignInit(h, &sm2, keys[0]), CKR_OK);
    ASSERT_EQ(p11->C_Sign(h, digest, sizeof digest, nullptr, &sigLen), CKR_OK);
    EXPECT_GT(sigLen, 0u);
    sigLen = sizeof sig;
    // The key has no plain SM2 signature (SM2 signs only the bank signature): it refuses the
    // signing command for an SM2 pair (6A80), which reaches the caller as CKR_DATA_INVALID, and a
    // failed signature keeps the operation running.
    EXPECT_EQ(p11->C_Sign(h, digest, sizeof digest, sig, &sigLen), CKR_DATA_INVALID);
    EXPECT_EQ(p11->C_Sign(h, digest, sizeof digest, sig, &sigLen), CKR_DATA_INVALID);
}

// Secret keys get as many random bytes as their cipher's key; DES3 encrypts with the padded size
// query answering the length with the final block, and decryption is not offered.
TEST_F(CryptoEndToEnd, SecretKeysHaveTheirCiphersLengthsAndEncrypt) {
    const CK_SLOT_ID slot = Plug();
    const CK_SESSION_HANDLE h = Open(slot, kReuse, true);
    const struct {
        CK_MECHANISM_TYPE mechanism;
        CK_ULONG bytes;
    } rows[] = {{0x120, 8}, {0x131, 24}, {0x80110000, 16}, {0x80120000, 16}};
    CK_BYTE yes = 1;
    for (const auto& row : rows) {
        CK_MECHANISM gen{row.mechanism, nullptr, 0};
        std::string label = "secret " + std::to_string(row.mechanism);
        CK_ATTRIBUTE t[] = {{kToken, &yes, 1}, {kEncrypt, &yes, 1}, {kDecrypt, &yes, 1},
                            {kLabel, label.data(), label.size()}};
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(p11->C_GenerateKey(h, &gen, t, 4, &key), CKR_OK) << std::hex << row.mechanism;
    }
    Relogin(h);
    CK_ULONG secret = kSecretKey;
    for (const auto& row : rows) {
        std::string label = "secret " + std::to_string(row.mechanism);
        const auto found = Find(h, {{kClass, &secret, 8}, {kLabel, label.data(), label.size()}});
        ASSERT_EQ(found.size(), 1u) << std::hex << row.mechanism;
        EXPECT_EQ(Attribute(h, found[0], kValue).size(), row.bytes) << std::hex << row.mechanism;
    }

    std::string label = "secret " + std::to_string(0x131);
    const auto des3 = Find(h, {{kClass, &secret, 8}, {kLabel, label.data(), label.size()}});
    ASSERT_EQ(des3.size(), 1u);
    const auto keyValue = Attribute(h, des3[0], kValue);
    CK_BYTE iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CK_MECHANISM cbcPad{0x136, iv, 8};
    CK_BYTE plain[20] = "twenty bytes of it.";
    ASSERT_EQ(p11->C_EncryptInit(h, &cbcPad, des3[0]), CKR_OK);
    CK_ULONG length = 0;
    ASSERT_EQ(p11->C_Encrypt(h, plain, 20, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 24u);
    CK_BYTE out[32];
    length = sizeof out;
    ASSERT_EQ(p11->C_Encrypt(h, plain, 20, out, &length), CKR_OK);
    ASSERT_EQ(length, 24u);
    if (keyValue.size() == 24) {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        unsigned char back[48];
        int n1 = 0, n2 = 0;
        ASSERT_EQ(EVP_DecryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, keyValue.data(), iv), 1);
        ASSERT_EQ(EVP_DecryptUpdate(c, back, &n1, out, 24), 1);
        ASSERT_EQ(EVP_DecryptFinal_ex(c, back + n1, &n2), 1);
        EVP_CIPHER_CTX_free(c);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n1 + n2), std::string(reinterpret_cast<char*>(plain), 20));
    }

    ASSERT_EQ(p11->C_DecryptInit(h, &cbcPad, des3[0]), CKR_OK);
    CK_BYTE back[32];
    CK_ULONG backLength = sizeof back;
    EXPECT_EQ(p11->C_Decrypt(h, out, 24, back, &backLength), CKR_FUNCTION_NOT_SUPPORTED);
}
}  // namespace
