// The module's local search against a simulated key: a private key known only by its key index is
// found by its identifier, whose modulus the older token adapter exports from the key.
#include <openssl/core_names.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>

#include "CCK_Object_List.h"
#include "E2EStack.h"
#include "OsslRsa.h"
#include "QbxException.h"
#include "TokenAdapter.h"
#include "token/UlvexT.h"

namespace p11e2e {
namespace {

constexpr CK_ATTRIBUTE_TYPE kId = 0x102, kModulus = 0x120, kKeyIndex = 0x80000002;


TEST_F(ModuleEndToEnd, LocalSearchComparesTheIdentifierOfAKeyOnTheKey) {
    const CK_SLOT_ID slot = Plug();
    CK_SESSION_HANDLE h;
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_UTF8CHAR pin[] = "12345678";
    ASSERT_EQ(p11->C_Login(h, CKU_USER, pin, 8), CKR_OK);
    // A pair made by OpenSSL and imported into the key: the modulus is OpenSSL's.
    EVP_PKEY* rsa = EVP_RSA_gen(1024);
    ASSERT_NE(rsa, nullptr);
    unsigned char modulus[128];
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(rsa, "n", &n), 1);
    BN_bn2binpad(n, modulus, sizeof modulus);
    BN_free(n);
    unsigned char* der = nullptr;
    const int derLength = i2d_PrivateKey(rsa, &der);
    EVP_PKEY_free(rsa);
    unsigned char pair[2304];
    unsigned pairLength = sizeof pair;
    ASSERT_EQ(Ossl_RsaPrivate_d2me(der, unsigned(derLength), pair, &pairLength), 1);
    OPENSSL_free(der);
    uint32_t number = 0;
    try {
        ASSERT_EQ(UlvexT_ImportPairKey(uint32_t(slot), &number, 0x10000, pair, pairLength), 0);
    } catch (const QBX::CQbxException& e) {
        FAIL() << std::hex << e.GetCode();
    }
    ASSERT_NE(number, 0u);
    CK_BYTE keyIndex = CK_BYTE(number);

    // The adapter's own export: the public blob of the pair.
    unsigned char blob[TOKEN_EXPORT_SIZE];
    CK_ULONG length = 0;
    ASSERT_EQ(TOKEN_ExportPairKey(slot, 0x20000, keyIndex, blob, &length), CKR_OK);
    ASSERT_EQ(length, 768u);
    EXPECT_EQ(std::memcmp(blob, "ME 3", 4), 0);
    EXPECT_EQ(std::memcmp(blob + 256, modulus, sizeof modulus), 0);

    // A local private key with only the key index: the search fetches its modulus from the key.
    CK_OBJECT_HANDLE local = 0;
    ASSERT_EQ(OBJECT_CreatePriKey(slot, h, nullptr, 0, &local), CKR_OK);
    const CK_ATTRIBUTE index{kKeyIndex, &keyIndex, 1};
    ASSERT_EQ(OBJECT_SetAttribute(local, &index, 1), CKR_OK);
    unsigned char id[20];
    SHA1(modulus, sizeof modulus, id);
    CK_ATTRIBUTE byId{kId, id, sizeof id};
    CK_OBJECT_HANDLE found[2] = {};
    CK_ULONG count = 0;
    ASSERT_EQ(OBJECT_FindOjbect(slot, &byId, 1, found, 2, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(found[0], local);
    unsigned char kept[256];
    CK_ATTRIBUTE keptModulus{kModulus, kept, sizeof kept};
    ASSERT_EQ(OBJECT_GetAttribute(local, &keptModulus, 1), CKR_OK);
    ASSERT_EQ(keptModulus.ulValueLen, sizeof modulus);
    EXPECT_EQ(std::memcmp(kept, modulus, sizeof modulus), 0);
    // Another identifier finds nothing.
    id[0] ^= 1;
    ASSERT_EQ(OBJECT_FindOjbect(slot, &byId, 1, found, 2, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(OBJECT_DestroyObject(slot, local), CKR_OK);
}

}  // namespace
}  // namespace p11e2e
