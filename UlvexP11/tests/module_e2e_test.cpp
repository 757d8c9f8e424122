// The installed module loaded by path as a client loads it, against simulated keys through the real
// monitor: slots, token information, sessions, login with right and wrong PINs, random bytes, slot
// events and the Base64 entry.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "E2EStack.h"
#include "OsslKeys.h"

namespace {
using namespace p11e2e;

TEST_F(ModuleEndToEnd, SlotAndTokenInformation) {
    const CK_SLOT_ID slot = Plug();
    ASSERT_NE(slot, 0u);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(p11->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    const CK_FLAGS slotFlags = slotInfo.flags;
    EXPECT_EQ(slotFlags, 7u);  // token present, removable, hardware
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slotInfo.manufacturerID), 20), "Halvinor Corporation");
    CK_SESSION_HANDLE rw, ro;
    // One session of each kind, so the token must report 2 sessions in all and 1 read-write.
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &rw), CKR_OK);
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(p11->C_GetTokenInfo(slot, &info), CKR_OK);
    // The fields are copied first because EXPECT_EQ takes its arguments by reference, and a packed
    // field cannot be bound to one.
    const CK_ULONG counts[] = {info.ulSessionCount, info.ulRwSessionCount, info.ulMaxPinLen, info.ulMinPinLen,
                               info.ulMaxSessionCount, info.ulMaxRwSessionCount};
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(counts[2], 8u);
    EXPECT_EQ(counts[3], 6u);
    EXPECT_EQ(counts[4], 10u);
    EXPECT_EQ(counts[5], 5u);
    EXPECT_EQ(info.hardwareVersion.major, 1);
    CK_ULONG count = 0;
    // A null list asks for the number of mechanisms alone.
    ASSERT_EQ(p11->C_GetMechanismList(slot, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 33u);
    CK_MECHANISM_INFO mech;
    ASSERT_EQ(p11->C_GetMechanismInfo(slot, 0x1041, &mech), CKR_OK);
    const CK_ULONG mechValues[] = {mech.ulMinKeySize, mech.ulMaxKeySize, mech.flags};
    EXPECT_EQ(mechValues[0], 256u);
    // In PKCS#11 flags 0x2B00 is verify 0x2000, sign 0x800, decrypt 0x200 and encrypt 0x100.
    EXPECT_EQ(mechValues[2], 0x2B00u);
    EXPECT_EQ(p11->C_GetMechanismInfo(slot, 0x3, &mech), CKR_MECHANISM_INVALID);
}

TEST_F(ModuleEndToEnd, LoginWithWrongPinsCountsDownThenBlocks) {
    const CK_SLOT_ID slot = Plug();
    CK_SESSION_HANDLE rw, ro;
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &rw), CKR_OK);
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
    CK_UTF8CHAR wrong[] = "00000000", right[] = "12345678";
    EXPECT_EQ(p11->C_Login(rw, CKU_USER, wrong, 8), CKR_PIN_INCORRECT);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(p11->C_Login(rw, CKU_USER, right, 8), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);
    // The login belongs to the token, not to the session that made it: the read-only session
    // changes state too, its own login is refused as a repeat, and a logout through the other
    // session returns it to public.
    EXPECT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(p11->C_Login(ro, CKU_USER, right, 8), CKR_USER_ALREADY_LOGGED_IN);
    ASSERT_EQ(p11->C_Logout(rw), CKR_OK);
    EXPECT_EQ(State(ro), CKS_RO_PUBLIC_SESSION);
    // Every wrong PIN is CKR_PIN_INCORRECT until the key blocks the PIN.
    CK_RV rv = CKR_OK;
    // The number of tries is left to the simulated key, so the test asks for at least one wrong
    // answer before the lock. The limit of 20 ends the loop if the PIN is not blocked.
    int wrongs = 0;
    while ((rv = p11->C_Login(rw, CKU_USER, wrong, 8)) == CKR_PIN_INCORRECT && wrongs < 20) ++wrongs;
    EXPECT_GE(wrongs, 1);
    EXPECT_EQ(rv, CKR_PIN_LOCKED);
    // Once the PIN is blocked, the right one is refused as well and the session stays public.
    EXPECT_EQ(p11->C_Login(rw, CKU_USER, right, 8), CKR_PIN_LOCKED);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
}

TEST_F(ModuleEndToEnd, RandomBytesSlotEventsAndBase64) {
    const CK_SLOT_ID slot = Plug();
    CK_SESSION_HANDLE h;
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_BYTE a[32] = {}, b[32] = {};
    ASSERT_EQ(p11->C_GenerateRandom(h, a, sizeof a), CKR_OK);
    ASSERT_EQ(p11->C_GenerateRandom(h, b, sizeof b), CKR_OK);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // Drain the arrival, then nothing is pending.
    CK_SLOT_ID event = 0;
    // The loop ends on any answer other than CKR_OK, so the check after it makes sure that the
    // reason was an empty queue and not some other failure.
    while (p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr) == CKR_OK) {
    }
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);
    const CK_SLOT_ID second = Plug();
    // The arrival may take a moment to come through the monitor, so the call is polled. The
    // successful poll is the one that fills in event.
    ASSERT_TRUE(eventually([&] { return p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr) == CKR_OK; }));
    EXPECT_EQ(event, second);

    CK_BYTE in[] = "any carnal pleas";
    CK_BYTE out[64] = {};
    CK_ULONG outLen = sizeof out;
    // The length 16 leaves out the terminating NUL. Sixteen bytes make six groups of four
    // characters, 24 in all with the two padding signs; what may follow them in the output is not
    // compared.
    ASSERT_EQ(p11->C_Base64Encode(in, 16, out, &outLen), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen).substr(0, 24), "YW55IGNhcm5hbCBwbGVhcw==");
}
// Key pair made on the key, its private key found again, a signature made and checked by OpenSSL.
TEST_F(ModuleEndToEnd, GeneratedRsaKeySignsWhatOpenSslVerifies) {
    const CK_SLOT_ID slot = Plug();
    CK_SESSION_HANDLE h;
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION | CKF_REUSE_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    CK_UTF8CHAR pin[] = "12345678";
    ASSERT_EQ(p11->C_Login(h, CKU_USER, pin, 8), CKR_OK);
    CK_ULONG rsa = 0, bits = 2048, pubClass = 2, priClass = 3;
    // The exponent is big-endian, 01 00 01, which is 65537.
    CK_BYTE exponent[] = {1, 0, 1}, yes = 1;
    CK_MECHANISM gen{0x0, nullptr, 0};
    CK_ATTRIBUTE pubT[] = {{0x100, &rsa, 8}, {0x121, &bits, 8}, {0x122, exponent, 3}, {0x1, &yes, 1}};
    CK_ATTRIBUTE priT[] = {{0x1, &yes, 1}, {0x2, &yes, 1}, {0x108, &yes, 1}};
    CK_OBJECT_HANDLE pub = 0, pri = 0;
    ASSERT_EQ(p11->C_GenerateKeyPair(h, &gen, pubT, 4, priT, 3, &pub, &pri), CKR_OK);
    CK_BYTE wrongExponent[] = {3};
    // An exponent of 3 is refused. The call is given the same pub and pri, and the comparisons
    // below need both still to hold the handles of the first pair.
    CK_ATTRIBUTE badT[] = {{0x100, &rsa, 8}, {0x121, &bits, 8}, {0x122, wrongExponent, 1}};
    EXPECT_EQ(p11->C_GenerateKeyPair(h, &gen, badT, 3, priT, 3, &pub, &pri), CKR_ATTRIBUTE_VALUE_INVALID);

    // Finds the stored objects of one class and expects a single match. There is room for four so
    // that a second one would show in n, and a search that finds nothing returns handle 0.
    // C_FindObjectsFinal closes the search so that the next one can start.
    auto findOne = [&](CK_ULONG cls) {
        CK_ATTRIBUTE t{0x0, &cls, 8};
        CK_OBJECT_HANDLE found[4] = {};
        CK_ULONG n = 0;
        EXPECT_EQ(p11->C_FindObjectsInit(h, &t, 1), CKR_OK);
        EXPECT_EQ(p11->C_FindObjects(h, found, 4, &n), CKR_OK);
        EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
        EXPECT_EQ(n, 1u);
        return found[0];
    };
    const CK_OBJECT_HANDLE key = findOne(priClass);
    const CK_OBJECT_HANDLE pubKey = findOne(pubClass);
    EXPECT_EQ(key, pri);  // the handles answered are the stored objects' own
    EXPECT_EQ(pubKey, pub);
    unsigned char modulus[256];
    CK_ATTRIBUTE m{0x120, modulus, sizeof modulus};
    ASSERT_EQ(p11->C_GetAttributeValue(h, pubKey, &m, 1), CKR_OK);
    ASSERT_EQ(m.ulValueLen, 256u);
    // A buffer too small for one entry: that entry's length is unavailable, the others are filled.
    CK_ULONG cls = 0;
    // The modulus needs 256 bytes and is offered 16. The class comes second on purpose: cls starts
    // at 0 and must become 2 although the entry before it failed.
    CK_ATTRIBUTE shortT[] = {{0x120, modulus, 16}, {0x0, &cls, sizeof cls}};
    EXPECT_EQ(p11->C_GetAttributeValue(h, pubKey, shortT, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortT[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(cls, pubClass);

    CK_MECHANISM sha256Rsa{0x40, nullptr, 0};
    ASSERT_EQ(p11->C_SignInit(h, &sha256Rsa, key), CKR_OK);
    CK_BYTE text[] = "a text to sign";
    CK_ULONG sigLen = 0;
    // A null signature buffer asks for the size and must leave the operation open, since the real
    // call follows without another C_SignInit.
    ASSERT_EQ(p11->C_Sign(h, text, 14, nullptr, &sigLen), CKR_OK);
    EXPECT_EQ(sigLen, 256u);
    CK_BYTE sig[256];
    sigLen = sizeof sig;
    ASSERT_EQ(p11->C_Sign(h, text, 14, sig, &sigLen), CKR_OK);
    ASSERT_EQ(sigLen, 256u);

    // The verifying key is built from the modulus read off the token, so OpenSSL checks the
    // signature independently of the module.
    EVP_PKEY* r = ulvex::test::rsaFromParts({modulus, modulus + 256}, {exponent, exponent + 3});
    ASSERT_NE(r, nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, r), 1);
    EXPECT_EQ(EVP_DigestVerify(md, sig, 256, text, 14), 1);
    EVP_MD_CTX_free(md);

    // CKM_RSA_PKCS over a whole DigestInfo that OpenSSL encodes: OpenSSL verifies it as a signature
    // of that digest with that hash.
    for (const EVP_MD* hash : {EVP_sha1(), EVP_sha224(), EVP_sha384(), EVP_sha512()}) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned digestLength = 0;
        ASSERT_EQ(EVP_Digest(text, 14, digest, &digestLength, hash, nullptr), 1);
        X509_SIG* info = X509_SIG_new();
        X509_ALGOR* alg = nullptr;
        ASN1_OCTET_STRING* value = nullptr;
        X509_SIG_getm(info, &alg, &value);
        // The explicit NULL parameter is part of the DigestInfo encoding that PKCS#1 v1.5 uses for
        // these hashes. Both alg and value point into info, so freeing info releases them too.
        X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_type(hash)), V_ASN1_NULL, nullptr);
        ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digestLength));
        unsigned char* der = nullptr;
        // With a null output pointer OpenSSL allocates the buffer itself, and it has to be given
        // back with OPENSSL_free.
        const int derLength = i2d_X509_SIG(info, &der);
        X509_SIG_free(info);
        CK_MECHANISM rsaPkcs{0x1, nullptr, 0};
        ASSERT_EQ(p11->C_SignInit(h, &rsaPkcs, key), CKR_OK);
        // C_Sign reads this as the room available and overwrites it with the length, so it is set
        // again in every round.
        sigLen = sizeof sig;
        EXPECT_EQ(p11->C_Sign(h, der, static_cast<CK_ULONG>(derLength), sig, &sigLen), CKR_OK) << EVP_MD_name(hash);
        OPENSSL_free(der);
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(r, nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(check), 1);
        EVP_PKEY_CTX_set_rsa_padding(check, RSA_PKCS1_PADDING);
        // Told the hash, OpenSSL expects a DigestInfo around the bare digest. The check passes
        // only if the module padded the DER as given, without hashing or wrapping it a second
        // time.
        EVP_PKEY_CTX_set_signature_md(check, hash);
        EXPECT_EQ(EVP_PKEY_verify(check, sig, sigLen, digest, digestLength), 1) << EVP_MD_name(hash);
        EVP_PKEY_CTX_free(check);
    }
    EVP_PKEY_free(r);
}
}  // namespace
