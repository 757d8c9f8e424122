// Certificate writing and the key-side exports end to end on the test stack, each call in a fresh
// host process (cert-client, enrol-client, sign-client) that loads the installed library by path.
// The enrolment cycle: a request from the key, a certificate for it from a CA made with the
// `openssl` command line, the certificate written in each form a page hands over, the certificate
// information, and signatures that OpenSSL accepts against that CA.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "SignE2e.h"
#include "TestCa.h"
#include "TestRoot.h"
#include "token/P11Token.h"

namespace {

using namespace signe2e;

const std::string kSerial = "0123456789ABCDEF", kMediaId = "0123456789";
const std::string kCommonName = kMediaId + "#$0010";  // RSA, certType 1; SM2 ends in "00"

struct Result {
    long code = 1;
    std::string buffer;  // the buffer given to the export and its 16 guard bytes
    std::string text;    // up to the NUL
};

enum class Form { Base64, Pem, Pkcs7 };

class CertEndToEnd : public SignEndToEnd {
protected:
    static void SetUpTestSuite() {
        SignEndToEnd::SetUpTestSuite();
        // The bank's CA for these tests, made by the openssl command line.
        ASSERT_EQ(Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Cert Test CA/O=Test Bank",
                           "-days", "30", "-keyout", Path("ca.key"), "-out", Path("ca.pem")}),
                  0);
    }
    static std::string Path(const std::string& name) { return g_stack->root().at("/tmp/" + name); }

    PluggedKey PlugKey() { return Plug(kSerial); }

    // One key-side export in a fresh cert-client process.
    static Result Call(const std::string& kind, const std::string& arg, const std::string& answers = kCancel) {
        g_stack->answerScript(answers);
        const std::string resultFile = Path("cert-result");
        std::remove(resultFile.c_str());
        Result r;
        EXPECT_EQ(RunProgram({CERT_CLIENT, kind, arg, resultFile}), 0) << kind << ": the client ran and exited";
        ReadResult(resultFile, r.code, r.buffer, r.text);
        return r;
    }
    // GMWritePKCS7 on text; the caller's text must come back as it was given.
    static long WriteCert(const std::string& text, const std::string& answers = kCancel) {
        const Result r = Call("write", Write("cert-text", text), answers);
        EXPECT_EQ(r.buffer, text + '\0' + std::string(16, 'z')) << "the caller's text is not changed or grown";
        return r.code;
    }

    // A new pair and its request through GMCreatePKCS10 (certType 1): the request's DER.
    static Bytes Request(bool sm2) {
        const Enrolled e = Enrol(1, sm2 ? 2 : 1, sm2 ? 5 : 2);
        EXPECT_EQ(e.code, 0);
        const std::string requestText = e.text.substr(0, e.text.find('|'));
        return FromBase64(requestText.substr(0, requestText.size() - 1));
    }
    // The openssl command-line CA's certificate (DER) for a request.
    static Bytes IssueByOpenssl(const Bytes& request, bool sm2, int serial) {
        std::vector<std::string> args = {"x509", "-req", "-inform", "DER", "-in", Write("req.der", request),
                                         "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"), "-set_serial",
                                         std::to_string(serial), "-days", "30", "-outform", "DER", "-out",
                                         Path("issued.der")};
        if (sm2) args.insert(args.end(), {"-vfyopt", "distid:1234567812345678"});
        EXPECT_EQ(Openssl(args), 0);
        const std::string der = ulvex::test::readFile(Path("issued.der"));
        return Bytes(der.begin(), der.end());
    }
    // The stack's CA (the issuer of provisioned keys' certificates) for a request's key.
    static Bytes IssueByStackCa(const Bytes& request, const std::string& cn, long serial) {
        const unsigned char* in = request.data();
        X509_REQ* req = d2i_X509_REQ(nullptr, &in, static_cast<long>(request.size()));
        EXPECT_NE(req, nullptr);
        if (!req) return {};
        Bytes cert = g_stack->ca().issue(X509_REQ_get0_pubkey(req), cn, serial);
        X509_REQ_free(req);
        return cert;
    }

    // The certificate as a page hands it over.
    static std::string AsText(const Bytes& der, Form form) {
        const std::string derFile = Write("form.der", der);
        if (form == Form::Base64) {
            std::string text(der.size() * 4 / 3 + 4, '\0');
            text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), der.data(),
                                                            static_cast<int>(der.size()))));
            return text;  // one line, no line feed
        }
        if (form == Form::Pem) {
            EXPECT_EQ(Openssl({"x509", "-inform", "DER", "-in", derFile, "-out", Path("form.pem")}), 0);
            return ulvex::test::readFile(Path("form.pem"));
        }
        // A certificates-only SignedData with the CA's certificate beside the key's, Base64 in lines.
        EXPECT_EQ(Openssl({"x509", "-inform", "DER", "-in", derFile, "-out", Path("form.pem")}), 0);
        EXPECT_EQ(Openssl({"crl2pkcs7", "-nocrl", "-certfile", Path("ca.pem"), "-certfile", Path("form.pem"),
                           "-outform", "DER", "-out", Path("form.p7")}),
                  0);
        EXPECT_EQ(Openssl({"base64", "-in", Path("form.p7"), "-out", Path("form.b64")}), 0);
        return ulvex::test::readFile(Path("form.b64"));
    }

    // The objects of a class on the key, as a fresh look through the module sees them.
    static std::vector<Bytes> Objects(const PluggedKey& key, CK_ULONG cls, CK_ULONG attribute) {
        P11_TOKEN_CleanCache(key.slot, 3);
        CK_FUNCTION_LIST_EX* p11 = g_stack->p11();
        CK_SESSION_HANDLE s = 0;
        EXPECT_EQ(p11->C_OpenSession(key.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
        CK_ATTRIBUTE t{0x0, &cls, sizeof cls};
        std::vector<Bytes> values;
        EXPECT_EQ(p11->C_FindObjectsInit(s, &t, 1), CKR_OK);
        CK_OBJECT_HANDLE o = 0;
        CK_ULONG n = 0;
        while (p11->C_FindObjects(s, &o, 1, &n) == CKR_OK && n == 1 && values.size() < 50) {
            CK_ATTRIBUTE a{attribute, nullptr, 0};
            Bytes v;
            if (p11->C_GetAttributeValue(s, o, &a, 1) == CKR_OK) {
                v.resize(a.ulValueLen);
                a.pValue = v.data();
                p11->C_GetAttributeValue(s, o, &a, 1);
            }
            values.push_back(v);
        }
        p11->C_FindObjectsFinal(s);
        p11->C_CloseSession(s);
        return values;
    }
    static std::vector<Bytes> Certificates(const PluggedKey& key) { return Objects(key, 1, 0x11); }
    static bool Holds(const std::vector<Bytes>& values, const Bytes& v) {
        return std::find(values.begin(), values.end(), v) != values.end();
    }
    static Bytes Name(const std::string& s) { return Bytes(s.begin(), s.end()); }

    // Types of the events appended for the slot since the last call.
    static std::vector<uint32_t> Events(const PluggedKey& key) {
        g_stack->p11();  // the module's start-up moves this process's event offset to the ring's end
        std::vector<uint32_t> types;
        _ULVEX_EVENT_INFO e{};
        for (int i = 0; i < 80 && P11_TOKEN_WaitEvent(1, 0, &e) == 0; ++i)
            if (e.slotId == key.slot) types.push_back(e.type);
        return types;
    }
};

// "cn=...,o=..." as the crypto layer writes a subject: the last entry first.
std::string SubjectText(X509* cert) {
    const X509_NAME* name = X509_get_subject_name(cert);
    std::string text;
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        std::string key = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)));
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
        if (!text.empty()) text += ',';
        text += key + "=" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), ASN1_STRING_length(v));
    }
    return text;
}

std::string Md5HexOfPublicKey(X509* cert) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    unsigned char md5[16];
    unsigned length = 0;
    EVP_Digest(bits->data, static_cast<size_t>(bits->length), md5, &length, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", md5[i]);
    return hex;
}

// For RSA-2048/SHA-256 and SM2/SM3, each form on a fresh key: request, certificate, write, the
// certificate information, and a signature found by that MD5 and by that subject.
TEST_F(CertEndToEnd, EnrolmentCycleInEveryFormSignsForTheCa) {
    struct Case {
        const char* name;
        bool sm2;
        Form form;
    } cases[] = {
        {"RSA, bare Base64", false, Form::Base64}, {"RSA, PEM", false, Form::Pem},
        {"RSA, PKCS #7", false, Form::Pkcs7},      {"SM2, bare Base64", true, Form::Base64},
        {"SM2, PEM", true, Form::Pem},             {"SM2, PKCS #7", true, Form::Pkcs7},
    };
    int serial = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluggedKey key = PlugKey();
        const Bytes request = Request(c.sm2);
        ASSERT_FALSE(request.empty());
        const Bytes der = IssueByOpenssl(request, c.sm2, ++serial);
        ASSERT_FALSE(der.empty());
        const std::string text = AsText(der, c.form);
        EXPECT_EQ(WriteCert(text), 0);
        EXPECT_EQ(Certificates(key), std::vector<Bytes>{der}) << "the certificate is in the request's container";
        if (c.form == Form::Base64) {
            EXPECT_EQ(WriteCert(text), -353) << "the same certificate again";
        }

        X509* cert = Certificate(der);
        ASSERT_NE(cert, nullptr);
        const std::string subject = SubjectText(cert);
        EXPECT_EQ(subject, "cn=" + kMediaId + (c.sm2 ? "#$0000" : "#$0010")) << "the request's subject";
        const std::string md5 = Md5HexOfPublicKey(cert);
        const Result info = Call("info", c.sm2 ? "0" : "1");
        ASSERT_EQ(info.code, 0);
        EXPECT_EQ(info.text, md5 + "|" + subject + "|5");
        EXPECT_EQ(info.buffer.substr(500), std::string(16, 'z'));

        const long hash = c.sm2 ? 5 : 2;
        const std::string converted = Gb18030(kText);
        for (const auto& [kind, selector] : {std::pair<std::string, std::string>{"md5", md5}, {"dn", subject}}) {
            SCOPED_TRACE(kind);
            const Signed s = Sign(kind, selector, hash, 1);
            ASSERT_EQ(s.code, 0);
            const Bytes p7 = FromBase64Lines(s.text);
            if (c.sm2) {
                const SignedData sd = ParsePkcs7(p7);
                EXPECT_EQ(sd.certificate, der);
                EXPECT_TRUE(Sm2Verifies(cert, sd.signature, converted));
            } else {
                EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", Write("signed.der", p7), "-CAfile",
                                   Path("ca.pem"), "-binary", "-out", Path("content.bin")}),
                          0);
                EXPECT_EQ(ulvex::test::readFile(Path("content.bin")), converted);
            }
        }
        if (c.sm2) {
            const std::string pem = Write("sm2.der", der);
            EXPECT_EQ(Openssl({"x509", "-inform", "DER", "-in", pem, "-out", Path("sm2.pem")}), 0);
            EXPECT_EQ(Openssl({"verify", "-CAfile", Path("ca.pem"), Path("sm2.pem")}), 0) << "issued by the CA";
        }
        X509_free(cert);
        EXPECT_TRUE(g_stack->unplug(key));
    }
}

// Nothing is written for an item that no container's key matches, that does not decode, or for
// more than two items.
TEST_F(CertEndToEnd, CertificateForNoContainerIsRefusedAndNothingWritten) {
    const PluggedKey key = PlugKey();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    EVP_PKEY* stranger = EVP_RSA_gen(2048);
    ASSERT_NE(stranger, nullptr);
    const Bytes foreign = g_stack->ca().issue(stranger, kCommonName, 7);
    EVP_PKEY_free(stranger);
    const std::string foreignText = AsText(foreign, Form::Base64);
    const std::string own = AsText(p.certificate, Form::Base64);
    const struct {
        const char* what;
        std::string text;
        long code;
    } cases[] = {
        {"a key no container has", foreignText, -407},
        {"not Base64 of a certificate", "bm90IGEgY2VydGlmaWNhdGU=", -407},
        {"three items", foreignText + "||" + foreignText + "||" + foreignText, -407},
        {"the key's own certificate", own, -353},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WriteCert(c.text), c.code);
        EXPECT_EQ(Certificates(key), std::vector<Bytes>{p.certificate});
    }
}

// A new certificate replaces an older one of the same subject and issuer: the old container goes
// with its key pair after the user's PIN; one of another issuer stays, and a cancelled PIN keeps all.
TEST_F(CertEndToEnd, OlderCertificateOfSameSubjectAndIssuerGoesWithItsKeyPair) {
    const PluggedKey key = PlugKey();
    const ProvisionedKey old = Provision(key, KeyAlgorithm::Rsa2048);

    // Another issuer: no PIN is asked (the script would cancel it) and the old one stays.
    const Bytes otherIssuer = IssueByOpenssl(Request(false), false, 1);
    EXPECT_EQ(WriteCert(AsText(otherIssuer, Form::Pem), kCancel), 0);
    EXPECT_EQ(Certificates(key).size(), 2u);

    // Same subject and issuer, the PIN cancelled: the new certificate is written, nothing removed.
    const Bytes cancelled = IssueByStackCa(Request(false), old.commonName, 2);
    EXPECT_EQ(WriteCert(AsText(cancelled, Form::Pem), kCancel), -100);
    EXPECT_EQ(Certificates(key).size(), 3u);

    // With the PIN: the older certificates of that subject and issuer go, their containers whole.
    g_stack->bus().clearLog(key.info.id);
    const Bytes replacing = IssueByStackCa(Request(false), old.commonName, 3);
    EXPECT_EQ(WriteCert(AsText(replacing, Form::Base64), kPin + kPin), 0);
    const std::vector<Bytes> certs = Certificates(key);
    EXPECT_EQ(certs.size(), 2u);
    EXPECT_TRUE(Holds(certs, replacing));
    EXPECT_TRUE(Holds(certs, otherIssuer)) << "another issuer's certificate stays";
    const std::vector<Bytes> containers = Objects(key, 3, 0x80000004);
    EXPECT_FALSE(Holds(containers, Name(old.container))) << "the old private key is gone";
    EXPECT_FALSE(Holds(Objects(key, 0, 0x80000004), Name(old.container))) << "and its container record";
    bool pairDeleted = false;
    for (const auto& e : g_stack->bus().log(key.info.id))
        if (e.command == Bytes{0xE0, 0x44, 0x00, static_cast<uint8_t>(old.keyIndex), 0x00} && e.sw == 0x9001)
            pairDeleted = true;
    EXPECT_TRUE(pairDeleted) << "the key deleted the old key pair";
}

// Two items joined by "||": the deletion runs once, after the second. A second item that fails
// leaves the first written, deletes nothing, and still tells every process to reload.
TEST_F(CertEndToEnd, TwoItemsDeleteOnlyAfterTheSecond) {
    const PluggedKey key = PlugKey();
    const ProvisionedKey old = Provision(key, KeyAlgorithm::Rsa2048);
    const Bytes first = IssueByStackCa(Request(false), old.commonName, 11);
    const std::string noContainer = "bm90IGEgY2VydGlmaWNhdGU=";
    Events(key);
    EXPECT_EQ(WriteCert(AsText(first, Form::Base64) + "||" + noContainer, kPin), -407);
    std::vector<Bytes> certs = Certificates(key);
    EXPECT_EQ(certs.size(), 2u);
    EXPECT_TRUE(Holds(certs, first)) << "the first item stays written";
    EXPECT_TRUE(Holds(certs, old.certificate)) << "nothing deleted after the first item";
    const std::vector<uint32_t> events = Events(key);
    EXPECT_NE(std::find(events.begin(), events.end(), uint32_t(DATA_ADDCERT)), events.end());

    const Bytes second = IssueByStackCa(Request(false), old.commonName, 12);
    const Bytes third = IssueByStackCa(Request(false), old.commonName, 13);
    EXPECT_EQ(WriteCert(AsText(second, Form::Pem) + "||" + AsText(third, Form::Base64), kPin + kPin), 0);
    certs = Certificates(key);
    EXPECT_EQ(certs.size(), 2u) << "the older certificates of that subject and issuer are gone";
    EXPECT_TRUE(Holds(certs, second));
    EXPECT_TRUE(Holds(certs, third));
    // This process's event offset is shared with the PIN pad's removal watcher: move it past the
    // key's removal, which a later confirmation here would otherwise take for its own key's.
    EXPECT_TRUE(g_stack->unplug(key));
    Events(key);
}

// GetCertInfo and GetMediaID: codes and outputs within the host's buffers.
TEST_F(CertEndToEnd, CertificateInformationAndMediaId) {
    const PluggedKey key = PlugKey();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    const Result sm2 = Call("info", "0");
    EXPECT_EQ(sm2.code, 0);
    EXPECT_EQ(sm2.buffer, std::string(516, 'z')) << "no SM2 certificate: the output is untouched";
    EXPECT_EQ(Call("info", "2").code, -106);
    const Result rsa = Call("info", "1");
    EXPECT_EQ(rsa.code, 0);
    X509* cert = Certificate(p.certificate);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(rsa.text, Md5HexOfPublicKey(cert) + "|" + SubjectText(cert) + "|5");
    EXPECT_EQ(SubjectText(cert).rfind("cn=" + p.commonName + ",", 0), 0u);
    X509_free(cert);

    const Result id = Call("mediaid", "-");
    EXPECT_EQ(id.code, 0);
    EXPECT_EQ(id.buffer.substr(0, 11), kMediaId + '\0');
    EXPECT_EQ(id.buffer.substr(60), std::string(16, 'z'));
    EXPECT_EQ(Call("mediaid", kMediaId).code, 0);
    EXPECT_EQ(Call("mediaid", "9999999999").code, -106);

    // Two keys: the serials joined by "|" first, then the first key's serial over them.
    g_stack->plug(keysim::bus::KeySpec{});
    const Result two = Call("mediaid", "-");
    EXPECT_EQ(two.code, 0);
    EXPECT_EQ(two.buffer.substr(0, 11), kMediaId + '\0');
    EXPECT_NE(two.buffer[11], '\0') << "the second key's serial follows";
    EXPECT_EQ(two.buffer.substr(60), std::string(16, 'z'));
    EXPECT_EQ(Call("info", "1").code, -104);
}

// CustInitCard: the PIN pad's initialisation dialog sets the new PIN; the old one is refused.
TEST_F(CertEndToEnd, CustInitCardSetsTheNewPinThroughTheDialog) {
    const PluggedKey key = PlugKey();
    const std::string newPin = "11223344";
    const std::string init = "dialog InitDev\ntype _newPinValue " + newPin + "\ntype _repeatPinValue " + newPin +
                             "\nclick _done\n";
    EXPECT_EQ(Call("init", "9999999999", init).code, -106) << "no key with that media id";
    EXPECT_EQ(Call("init", kMediaId, "dialog InitDev\nclick _cancel\n").code, -100);
    EXPECT_EQ(Call("init", kMediaId, init).code, 0);
    uint8_t oldPin[] = "12345678";
    const uint32_t refused = P11_TOKEN_Login(key.slot, 2, oldPin, 8);
    EXPECT_EQ(refused & 0xFFFFFFF0u, 0xE0110010u) << std::hex << refused;
    EXPECT_NE(refused, 0xE0110010u) << "tries remain";
    EXPECT_EQ(P11_TOKEN_Login(key.slot, 2, reinterpret_cast<uint8_t*>(const_cast<char*>(newPin.data())), 8), 0u);
    P11_TOKEN_LogOut(key.slot);
}

}  // namespace
