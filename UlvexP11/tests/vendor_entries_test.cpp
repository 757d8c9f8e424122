// The vendor entries through the loaded module, checked with OpenSSL: PKCS #7 SignedData around a
// certificate and a signature value, and Base64 both ways.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "p11/Cryptoki.h"

namespace {
// Calls the module through the function list that C_GetFunctionList hands out, and compares the
// results with OpenSSL's own. The library is loaded on first use and stays loaded, because the
// list points into it; if loading fails the list is null, which each test checks first. The PKCS
// #7 and Base64 tests call their entries without C_Initialize, while the digest test initializes
// the module, opens a session and finalizes at the end.
CK_FUNCTION_LIST_EX* List() {
    static CK_FUNCTION_LIST_EX* list = [] {
        void* h = dlopen(P11_MODULE, RTLD_NOW | RTLD_LOCAL);
        CK_FUNCTION_LIST_EX* l = nullptr;
        if (h) reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList"))(&l);
        return l;
    }();
    return list;
}

std::vector<unsigned char> SelfSignedCertificate() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // X.509 counts versions from 0, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("p11 test"), -1, -1, 0);
    // Issuer and subject are the same name, as in any self-signed certificate.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers every field set above.
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer, so it is copied and then
    // released with OPENSSL_free.
    const int n = i2d_X509(cert, &der);
    std::vector<unsigned char> out(der, der + n);
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

TEST(VendorEntries, SignedDataParsesWithOpenSsl) {
    ASSERT_NE(List(), nullptr);
    std::vector<unsigned char> cert = SelfSignedCertificate();
    // These bytes are no real signature. The entry only has to carry them, and 256 is the length a
    // 2048-bit RSA key gives.
    std::vector<unsigned char> signature(256, 0x5A);
    unsigned char content[] = "text to sign";
    CK_ULONG length = 0;
    // The null output asks for the size alone.
    ASSERT_EQ(List()->C_SignPKCS7(cert.data(), cert.size(), signature.data(), signature.size(), content, 12, nullptr,
                                  &length),
              CKR_OK);
    ASSERT_GT(length, cert.size());
    std::vector<unsigned char> der(length);
    ASSERT_EQ(List()->C_SignPKCS7(cert.data(), cert.size(), signature.data(), signature.size(), content, 12, der.data(),
                                  &length),
              CKR_OK);
    // d2i_PKCS7 moves the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(length));
    ASSERT_NE(p7, nullptr);
    EXPECT_TRUE(PKCS7_type_is_signed(p7));
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(signers), 1);
    // Signers, value and certificates belong to p7 and must not be used after PKCS7_free.
    const ASN1_OCTET_STRING* value = sk_PKCS7_SIGNER_INFO_value(signers, 0)->enc_digest;
    EXPECT_EQ(value->length, 256);
    EXPECT_EQ(std::memcmp(value->data, signature.data(), 256), 0);
    EXPECT_EQ(sk_X509_num(p7->d.sign->cert), 1);
    PKCS7_free(p7);
    EXPECT_EQ(List()->C_SignPKCS7(nullptr, 0, signature.data(), 256, nullptr, 0, nullptr, &length), CKR_ARGUMENTS_BAD);
}

TEST(VendorEntries, Base64RoundTrip) {
    ASSERT_NE(List(), nullptr);
    unsigned char in[40];
    // The product wraps at 256, so index 37 gives 259 - 256 = 3.
    for (int i = 0; i < 40; ++i) in[i] = static_cast<unsigned char>(i * 7);
    unsigned char text[128] = {};
    CK_ULONG textLength = sizeof text;
    ASSERT_EQ(List()->C_Base64Encode(in, sizeof in, text, &textLength), CKR_OK);
    unsigned char expected[128];
    const int n = EVP_EncodeBlock(expected, in, sizeof in);
    // 40 bytes make 14 groups of 4, so n is 56. The entry may report more than that; only the
    // first 56 characters are compared.
    ASSERT_GE(textLength, static_cast<CK_ULONG>(n));
    EXPECT_EQ(std::memcmp(text, expected, n), 0);
    unsigned char back[64] = {};
    CK_ULONG backLength = sizeof back;
    // Decoding takes the length exactly as the encoder reported it and must still return 40 bytes.
    ASSERT_EQ(List()->C_Base64Decode(text, textLength, back, &backLength), CKR_OK);
    ASSERT_EQ(backLength, sizeof in);
    EXPECT_EQ(std::memcmp(back, in, sizeof in), 0);
    EXPECT_EQ(List()->C_Base64Encode(in, sizeof in, text, nullptr), CKR_ARGUMENTS_BAD);
}
// Digests are made in software: a size query, a short buffer and the result against OpenSSL.
TEST(SoftwareEntries, DigestSizeQueryShortBufferAndResult) {
    ASSERT_NE(List(), nullptr);
    ASSERT_EQ(List()->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h;
    ASSERT_EQ(List()->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_MECHANISM sha1{0x220, nullptr, 0};
    ASSERT_EQ(List()->C_DigestInit(h, &sha1), CKR_OK);
    CK_BYTE data[] = "abc";
    CK_ULONG len = 0;
    // A size query does not end the operation, so no new C_DigestInit is needed after it.
    ASSERT_EQ(List()->C_Digest(h, data, 3, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 20u);
    CK_BYTE out[20];
    // 16 is less than the 20 bytes of a SHA-1 digest. The refusal reports the size needed and
    // leaves the operation open for the next call.
    len = 16;
    EXPECT_EQ(List()->C_Digest(h, data, 3, out, &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 20u);
    len = sizeof out;
    ASSERT_EQ(List()->C_Digest(h, data, 3, out, &len), CKR_OK);
    unsigned char expected[20];
    SHA1(data, 3, expected);
    EXPECT_EQ(std::memcmp(out, expected, 20), 0);
    EXPECT_EQ(List()->C_Digest(h, data, 3, out, &len), CKR_OPERATION_NOT_INITIALIZED);  // the result went out
    // 0x1 is CKM_RSA_PKCS, a signing and encryption mechanism, so it cannot start a digest.
    CK_MECHANISM notDigest{0x1, nullptr, 0};
    EXPECT_EQ(List()->C_DigestInit(h, &notDigest), CKR_MECHANISM_INVALID);
    EXPECT_EQ(List()->C_Finalize(nullptr), CKR_OK);
}
}  // namespace
