// Two deliverables, each with a hidden copy of the layer, in one process: the SM identifiers and
// the SM3 record are registered once, and both copies work.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <string>

#include "CryptoFixtures.h"

namespace {
using AddFn = const EVP_MD* (*)(int*);
using AbcFn = int (*)(unsigned char*);
}  // namespace

TEST(SmCopies, RegisteredOncePerProcess) {
    const std::string dir = ULVEX_CRYPTO_COPIES_DIR;
    void* a = dlopen((dir + "/libcrypto_copy_a.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* b = dlopen((dir + "/libcrypto_copy_b.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(a, nullptr) << dlerror();
    ASSERT_NE(b, nullptr) << dlerror();
    auto addA = reinterpret_cast<AddFn>(dlsym(a, "copy_add_sm3"));
    auto addB = reinterpret_cast<AddFn>(dlsym(b, "copy_add_sm3"));
    auto abcB = reinterpret_cast<AbcFn>(dlsym(b, "copy_sm3_abc"));
    ASSERT_TRUE(addA && addB && abcB);
    // a exports the layer (plain and decorated names), b keeps its copy to itself.
    EXPECT_NE(dlsym(a, "Ossl_DigestInit"), nullptr);
    EXPECT_NE(dlsym(a, "X509_get_pubkey_hvr"), nullptr);
    EXPECT_NE(dlsym(a, "_Z8X_EVP_md13OSSL_HASHTYPE"), nullptr);
    EXPECT_NE(dlsym(a, "_ZN5ulvex2sm7EVP_sm3Ev"), nullptr);
    EXPECT_EQ(dlsym(b, "Ossl_DigestInit"), nullptr);
    EXPECT_EQ(dlsym(b, "_Z8X_EVP_md13OSSL_HASHTYPE"), nullptr);
    EXPECT_EQ(dlsym(b, "SM3_Init"), nullptr);

    const int objects = OBJ_new_nid(0);
    int ra = 0, rb = 0;
    const EVP_MD* mdA = addA(&ra);
    const EVP_MD* mdB = addB(&rb);
    EXPECT_EQ(ra, 1);
    EXPECT_EQ(rb, 1);
    ASSERT_NE(mdA, nullptr);
    EXPECT_NE(mdA, mdB);  // each copy has its record...
    EXPECT_EQ(EVP_get_digestbynid(NID_SM2_with_SM3), mdA);  // ...and the first one stays in the table
    EXPECT_EQ(EVP_MD_get_type(mdB), NID_SM2_with_SM3);
    EXPECT_EQ(OBJ_new_nid(0), objects);  // no identifier was created
    unsigned char out[32];
    EXPECT_EQ(abcB(out), 32);
    EXPECT_EQ(cryptotest::toHex(out, 32), "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
}
