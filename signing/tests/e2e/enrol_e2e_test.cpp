// The enrolment end to end on the test stack: a fresh simulated key, the installed libUlvexVARNOHVR
// loaded by path in a fresh client process (enrol-client) calling GMCreatePKCS10, the PIN typed into
// the PIN pad's real dialog and the wait dialog shown while the key generates. OpenSSL checks what
// comes back: `openssl req -verify` for the request, `openssl cms -verify` against the simulator's
// device CA (RSA) or OpenSSL's SM2 verification with the identity (SM2) for the attestation; the
// PKCS#11 module of this process then finds the new records without a login.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "SignE2e.h"
#include "OsslKeys.h"
#include "ProgramRun.h"
#include "Stack.h"
#include "TestRoot.h"
#include "token/P11Token.h"
#include "token/UlvexStatus.h"
#include "platform/Paths.h"

namespace {

using namespace signe2e;
using ulvex::test::PluggedKey;

// 16 characters: the device certificate names all of them, the request's subject the first 10.
const std::string kSerial = "0123456789ABCDEF", kMediaId = "0123456789";
const std::string kSm2Id = "distid:1234567812345678";

class EnrolEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_stack = new ulvex::test::Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    void TearDown() override {
        if (m_session) g_stack->p11()->C_CloseSession(m_session);
        m_session = 0;
        EXPECT_TRUE(g_stack->unplugAll());
    }

    PluggedKey Plug() {
        keysim::bus::KeySpec spec;
        spec.serial = kSerial;
        const PluggedKey key = g_stack->plug(spec);
        EXPECT_NE(key.slot, 0u);
        return key;
    }
    std::string Path(const std::string& name) { return g_stack->root().at("/tmp/" + name); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        ulvex::test::writeFile(Path(name), std::string(bytes.begin(), bytes.end()));
        return Path(name);
    }

    // The objects of a class on the key, through the module, without a login.
    std::vector<CK_OBJECT_HANDLE> FindClass(CK_SLOT_ID slot, CK_ULONG cls) {
        CK_FUNCTION_LIST_EX* p11 = g_stack->p11();
        if (!m_session) EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &m_session), CKR_OK);
        CK_ATTRIBUTE t{0x0, &cls, sizeof cls};
        std::vector<CK_OBJECT_HANDLE> all;
        EXPECT_EQ(p11->C_FindObjectsInit(m_session, &t, 1), CKR_OK);
        CK_OBJECT_HANDLE one = 0;
        CK_ULONG n = 0;
        while (p11->C_FindObjects(m_session, &one, 1, &n) == CKR_OK && n == 1 && all.size() < 50) all.push_back(one);
        EXPECT_EQ(p11->C_FindObjectsFinal(m_session), CKR_OK);
        return all;
    }
    Bytes Attribute(CK_OBJECT_HANDLE o, CK_ULONG type) {
        CK_FUNCTION_LIST_EX* p11 = g_stack->p11();
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (p11->C_GetAttributeValue(m_session, o, &a, 1) != CKR_OK) return {};
        Bytes v(a.ulValueLen);
        a.pValue = v.data();
        EXPECT_EQ(p11->C_GetAttributeValue(m_session, o, &a, 1), CKR_OK);
        return v;
    }

    CK_SESSION_HANDLE m_session = 0;
};

struct KeyCase {
    const char* name;
    int keyType, hashType;
    bool sm2;
    const char* shot;  // a picture of the wait dialog, or null
};

// For each key type: the output's form, the request (signature, subject, public key), the
// attestation by the device certificate, and the records found again through the module.
TEST_F(EnrolEndToEnd, EveryKeyTypeEnrolsAndOpensslChecksEveryPart) {
    const KeyCase cases[] = {
        {"RSA-1024/SHA-1", 0, 1, false, nullptr},
        {"RSA-2048/SHA-256", 1, 2, false, "enrol-wait-dialog.png"},
        {"SM2/SM3", 2, 5, true, nullptr},
    };
    const std::string caFile = ulvex::paths::root() + "/tmp/.keysim-device-ca.pem";
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PluggedKey key = Plug();
        std::string answers = kPin;
        std::string shot;
        if (c.shot) {
            shot = std::string(std::getenv("ULVEX_BUILD_DIR") ? std::getenv("ULVEX_BUILD_DIR") : ".") +
                   "/screenshots/" + c.shot;
            ulvex::test::makeDirs(shot.substr(0, shot.rfind('/')));
            std::remove(shot.c_str());
            answers += "dialog DisplayProcController\nshot " + shot + "\n";
        }
        const Enrolled e = Enrol(1, c.keyType, c.hashType, answers);
        ASSERT_EQ(e.code, 0);
        if (c.shot) EXPECT_FALSE(ulvex::test::readFile(shot).empty()) << "the wait dialog's picture";

        // "request\n|p7\n", each text in one line, within the 6144 bytes.
        ASSERT_EQ(std::count(e.text.begin(), e.text.end(), '|'), 1);
        const size_t bar = e.text.find('|');
        const std::string requestText = e.text.substr(0, bar), p7Text = e.text.substr(bar + 1);
        for (const std::string* t : {&requestText, &p7Text}) {
            ASSERT_FALSE(t->empty());
            EXPECT_EQ(t->back(), '\n');
            EXPECT_EQ(std::count(t->begin(), t->end(), '\n'), 1) << "no line feed but the closing one";
        }
        EXPECT_EQ(e.buffer.substr(6144), std::string(16, 'z')) << "nothing written past the 6144 bytes";

        const Bytes request = FromBase64(requestText.substr(0, requestText.size() - 1));
        const std::string requestFile = Write("request.der", request);
        std::vector<std::string> verify = {"openssl", "req", "-inform", "DER", "-in", requestFile, "-verify", "-noout"};
        if (c.sm2) verify.insert(verify.end(), {"-vfyopt", kSm2Id});
        const p11e2e::ToolRun v = p11e2e::RunProgram(verify);
        EXPECT_EQ(v.status, 0) << v.output;
        EXPECT_NE(v.output.find("verify OK"), std::string::npos) << v.output;

        const unsigned char* in = request.data();
        X509_REQ* req = d2i_X509_REQ(nullptr, &in, static_cast<long>(request.size()));
        ASSERT_NE(req, nullptr);
        char cn[64] = {};
        X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, cn, sizeof cn);
        EXPECT_EQ(std::string(cn), kMediaId + "#$00" + (c.sm2 ? "0" : "1") + "0");
        EVP_PKEY* requestKey = X509_REQ_get0_pubkey(req);
        ASSERT_NE(requestKey, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(requestKey), c.sm2 ? 256 : c.keyType == 0 ? 1024 : 2048);

        // The attestation: a SignedData over the request by the key's device certificate.
        const Bytes p7 = FromBase64(p7Text.substr(0, p7Text.size() - 1));
        const SignedData sd = ParsePkcs7(p7);
        ASSERT_TRUE(sd.parsed);
        EXPECT_EQ(sd.content, std::string(request.begin(), request.end()));
        X509* device = Certificate(sd.certificate);
        ASSERT_NE(device, nullptr);
        char deviceCn[128] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(device), NID_commonName, deviceCn, sizeof deviceCn);
        EXPECT_EQ(std::string(deviceCn), kSerial + (c.sm2 ? " SM2" : " RSA")) << "the key's own device certificate";
        if (c.sm2) {
            // openssl cms does not verify SM2 SignedData.
            EXPECT_TRUE(Sm2Verifies(device, sd.signature, sd.content));
        } else {
            const p11e2e::ToolRun cms = p11e2e::RunProgram({"openssl", "cms", "-verify", "-inform", "DER", "-in",
                                                            Write("attest.der", p7), "-CAfile", caFile, "-binary",
                                                            "-out", Path("attested.bin")});
            EXPECT_EQ(cms.status, 0) << cms.output;
            EXPECT_EQ(ulvex::test::readFile(Path("attested.bin")), std::string(request.begin(), request.end()));
        }
        // The device certificate chains to the simulator's device CA.
        const std::string caPem = ulvex::test::readFile(caFile);
        BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ASSERT_NE(ca, nullptr);
        EXPECT_EQ(X509_verify(device, X509_get0_pubkey(ca)), 1) << "issued by the device CA";
        X509_free(ca);
        X509_free(device);

        // The container, private-key and public-key records, without a login.
        const auto data = FindClass(key.slot, 0), privates = FindClass(key.slot, 3), publics = FindClass(key.slot, 2);
        ASSERT_EQ(data.size(), 1u);
        ASSERT_EQ(privates.size(), 1u);
        ASSERT_EQ(publics.size(), 1u);
        const Bytes name = Attribute(data[0], 0x80000004);
        EXPECT_EQ(name.size(), 20u);
        EXPECT_EQ(Attribute(privates[0], 0x80000004), name);
        EXPECT_EQ(Attribute(publics[0], 0x80000004), name);
        EXPECT_EQ(Attribute(publics[0], 0x102), name) << "CKA_ID is the container name";
        EXPECT_TRUE(FindClass(key.slot, 1).empty()) << "no certificate yet";
        EVP_PKEY* recorded = nullptr;
        if (c.sm2) {
            const Bytes point = Attribute(publics[0], 0x181);
            ASSERT_EQ(point.size(), 65u);
            EXPECT_EQ(point[0], 0x04);
            recorded = ulvex::test::Sm2FromPoint(Bytes(point.begin() + 1, point.end()));
        } else {
            recorded = ulvex::test::rsaFromParts(Attribute(publics[0], 0x120), {1, 0, 1});
        }
        ASSERT_NE(recorded, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(recorded, requestKey), 1) << "the request carries the key's new public key";
        EVP_PKEY_free(recorded);
        X509_REQ_free(req);
        g_stack->p11()->C_CloseSession(m_session);
        m_session = 0;
        EXPECT_TRUE(g_stack->unplug(key));
    }
}

enum class Setup { NoKey, OneKey, TwoKeys, FullKey };

struct FailureCase {
    const char* what;
    Setup setup;
    int certType, keyType, hashType;
    const std::string* answers;
    long expected;
};

// Generates RSA-1024 pairs on the key until it has no room for another.
void FillWithPairs(const PluggedKey& key) {
    uint8_t pin[] = "12345678";
    ASSERT_EQ(P11_TOKEN_Login(key.slot, 2, pin, 8), 0u);
    uint32_t status = 0;
    for (int i = 0; i < 17 && status == 0; ++i) {
        Rsa1024Block b;
        uint32_t number = 0, second = 0;
        status = P11_TOKEN_GeneratePairKeyEx(key.slot, 1, &b.info, &number, &second);
    }
    EXPECT_EQ(status, Ulvex::ULVEX_E_NOROOM);
    P11_TOKEN_LogOut(key.slot);
}

// The checks in their order: a hash that does not fit the key type before the key check, a bad
// certType or keyType after it, both before the PIN dialog (which would answer -100 here: the
// script cancels it); then the PIN entry's codes and the key without room. None writes into the
// caller's buffer.
TEST_F(EnrolEndToEnd, FailuresGiveTheirCodesInOrder) {
    const FailureCase cases[] = {
        {"SM2 with SHA-1, no key", Setup::NoKey, 1, 2, 1, &kCancel, -106},
        {"RSA-1024 with SM3, no key", Setup::NoKey, 1, 0, 5, &kCancel, -106},
        {"keyType 3, no key", Setup::NoKey, 1, 3, 1, &kCancel, -102},
        {"keyType 3", Setup::OneKey, 1, 3, 1, &kCancel, -106},
        {"certType 0, no key", Setup::NoKey, 0, 1, 2, &kCancel, -102},
        {"certType 0", Setup::OneKey, 0, 1, 2, &kCancel, -106},
        {"certType 3", Setup::OneKey, 3, 1, 2, &kCancel, -106},
        {"two keys", Setup::TwoKeys, 1, 1, 2, &kCancel, -104},
        {"wrong PIN, 5 tries left", Setup::OneKey, 1, 1, 2, &kWrongPin, -205},
        {"PIN dialog cancelled", Setup::OneKey, 1, 1, 2, &kCancel, -100},
        {"no room for another pair", Setup::FullKey, 1, 0, 1, &kPin, -400},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setup != Setup::NoKey) {
            const PluggedKey key = Plug();
            if (c.setup == Setup::TwoKeys) g_stack->plug();
            if (c.setup == Setup::FullKey) FillWithPairs(key);
        }
        const Enrolled e = Enrol(c.certType, c.keyType, c.hashType, *c.answers);
        EXPECT_EQ(e.code, c.expected);
        EXPECT_EQ(e.buffer, std::string(6144 + 16, 'z')) << "the caller's buffer stays untouched";
        EXPECT_TRUE(g_stack->unplugAll());
    }
}

}  // namespace
