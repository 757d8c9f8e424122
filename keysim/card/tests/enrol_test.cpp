// Enrolment on the key: sign-at-generation fills the zero key of the request the host built, and
// the device pairs attest the finished request. The host's pieces are the crypto layer's request
// and SignedData builders; what the key returns is checked by the openssl program and OpenSSL.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "CryptoFixtures.h"
#include "DeviceCa.h"
#include "HostCrypto.h"
#include "OpenAlg.h"
#include "TestRoot.h"

using namespace keysim;
using namespace keysim::test;

namespace {

const std::string kCn = "HVR0000000#$0010";

const std::shared_ptr<const DeviceCa>& testCa() {
    static const std::shared_ptr<const DeviceCa> ca = DeviceCa::generate();
    return ca;
}

CardConfig withCa() {
    CardConfig c;
    c.deviceCa = testCa();
    return c;
}

// The crypto layer's request builder: the part to be signed without a signature, else the request.
Bytes packageP10(const Bytes& key, const Bytes& sig, unsigned flag) {
    int len = 0;
    const auto* cn = reinterpret_cast<const unsigned char*>(kCn.data());
    const unsigned char* s = sig.empty() ? nullptr : sig.data();
    EXPECT_EQ(Ossl_PackageP10(cn, int(kCn.size()), key.data(), int(key.size()), s, int(sig.size()), flag, nullptr, &len), 1);
    Bytes out(size_t(len), 0);
    Ossl_PackageP10(cn, int(kCn.size()), key.data(), int(key.size()), s, int(sig.size()), flag, out.data(), &len);
    return out;
}

Bytes signedData(int osslHashType, const Bytes& content, const Bytes& sig, const Bytes& cert) {
    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_EQ(Ossl_PKCS7_Sign(osslHashType, content.data(), int(content.size()), sig.data(), int(sig.size()), cert.data(),
                              int(cert.size()), &out, &len),
              1);
    Bytes b(out, out + len);
    Ossl_PKCS7_free(out);
    return b;
}

struct Enroller {
    Card& card;
    uint16_t sw(const Bytes& a) { return swOf(card.transmit(a)); }
    Bytes data(const Bytes& a) {
        const Bytes r = card.transmit(a);
        EXPECT_EQ(swOf(r), 0x9000);
        return dataOf(r);
    }
    // E0 46 01 n with the size and hash bytes and the part to be signed: the signature, or nothing.
    Bytes generate(uint8_t n, uint8_t size, uint8_t hash, const Bytes& tbs, uint16_t* status) {
        Bytes a = {0xE0, 0x46, 0x01, n};
        const Bytes r = card.transmit(cat(a, apdu("", cat({0x00, size, hash}, tbs), true)));
        *status = swOf(r);
        return dataOf(r);
    }
    Bytes publicKey(uint8_t n) { return data({0xE0, 0xB4, 0x01, n, 0x02, 0x20, 0x00}); }
    uint16_t attestSw(uint8_t devicePair, uint8_t alg, uint8_t n, const Bytes& req, Bytes* sig = nullptr) {
        EXPECT_EQ(sw({0xE0, 0x22, 0x41, 0xE8, 0x03, devicePair, alg, 0x00}), 0x9000);
        const Bytes r = card.transmit(apdu("E0 2A C6 C0", cat({0x02, n, alg}, req), true));
        if (sig) *sig = dataOf(r);
        return swOf(r);
    }
    // READ BINARY of file 0xA316 as the token library reads it.
    Bytes read(size_t offset, size_t length) {
        return data({0x00, 0xB0, uint8_t(offset >> 8), uint8_t(offset), 0x00, uint8_t(length >> 8), uint8_t(length)});
    }
    Bytes deviceCertificate(int element) {
        EXPECT_EQ(sw(fromHex("00 A4 00 00 02 A3 16")), 0x9000);
        const Bytes head = read(0, 10);
        size_t offset = 6, length = size_t(head[8] << 8 | head[9]) + 4;
        if (element == 2) {
            offset += length;
            const Bytes h2 = read(offset, 4);
            length = size_t(h2[2] << 8 | h2[3]) + 4;
        }
        return read(offset, length);
    }
};

Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    if (content.size() >= 0x100) out.insert(out.end(), {0x82, uint8_t(content.size() >> 8), uint8_t(content.size())});
    else if (content.size() >= 0x80) out.insert(out.end(), {0x81, uint8_t(content.size())});
    else out.push_back(uint8_t(content.size()));
    return cat(out, content);
}

X509* parseCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, long(der.size()));
}

// Whether the certificate chains to the test's device CA.
bool issuedByTestCa(X509* cert) {
    const Bytes caDer = testCa()->certificateDer();
    X509* ca = parseCertificate(caDer);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    X509_free(ca);
    return ok;
}

Bytes derSignature(const Bytes& rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

std::string opensslOutput(const std::vector<std::string>& args, int* code = nullptr) {
    std::string out;
    const int rc = cryptotest::RunOpenssl(args, &out);
    if (code) *code = rc;
    return out;
}

struct Kind {
    const char* name;
    uint8_t size, hash, alg, devicePair;
    unsigned flag;
    int osslHashType;  // the SignedData's digest (OSSL_HASHTYPE)
    size_t keyWidth;
};
const Kind kKinds[] = {
    {"RSA-1024/SHA-1", 0x10, 0x80, 0x20, 28, 0x20000, 3, 128},
    {"RSA-2048/SHA-256", 0x20, 0x82, 0x22, 28, 0x40000, 4, 256},
    {"SM2/SM3", 0x84, 0x06, 0x06, 29, 0x400000, 8, 64},
};

}  // namespace

// The key fills the zero key in place and signs; the host's request from the public key and the
// signature verifies with openssl req; the device pair attests it, and its SignedData verifies.
TEST(CardEnrolment, RequestSignedAtGenerationAndAttestedByTheDevicePair) {
    ulvex::test::TestRoot root;
    const std::string pem = testCa()->certificatePem();
    cryptotest::WriteBytes(root.path() + "/ca.pem", Bytes(pem.begin(), pem.end()));
    Card card(withCa());
    Enroller key{card};
    card.setPinVerified(true);
    uint8_t n = 1;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const Bytes tbs = packageP10(Bytes(k.keyWidth, 0), {}, k.flag);
        uint16_t status = 0;
        const Bytes sig = key.generate(n, k.size, k.hash, tbs, &status);
        ASSERT_EQ(status, 0x9000);
        const Bytes pub = key.publicKey(n);
        ASSERT_EQ(pub.size(), k.keyWidth);
        const Bytes req = packageP10(pub, sig, k.flag);
        if (k.keyWidth == 256) EXPECT_EQ(first(req, 4), fromHex("30 82 02 60"));  // 612 bytes, as the README gives
        const std::string file = root.path() + "/req" + std::to_string(n) + ".der";
        cryptotest::WriteBytes(file, req);
        std::vector<std::string> args = {"req", "-inform", "DER", "-in", file, "-verify", "-noout", "-subject"};
        if (k.flag == 0x400000) args.insert(args.end(), {"-vfyopt", "distid:1234567812345678"});
        const std::string out = opensslOutput(args);
        EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
        EXPECT_NE(out.find("CN = " + kCn), std::string::npos) << out;

        // Attestation by the device pair; its certificate is element 1 (RSA) or 2 (SM2) of 0xA316.
        Bytes deviceSig;
        ASSERT_EQ(key.attestSw(k.devicePair, k.alg, n, req, &deviceSig), 0x9000);
        const Bytes cert = key.deviceCertificate(k.devicePair == 28 ? 1 : 2);
        ASSERT_GE(cert.size(), 64u);
        EXPECT_LE(cert.size(), 1280u);
        EXPECT_EQ(cert[0], 0x30);
        EXPECT_EQ(cert[1], 0x82);
        X509* x = parseCertificate(cert);
        ASSERT_NE(x, nullptr);
        EXPECT_TRUE(issuedByTestCa(x));
        const Bytes p7 = signedData(k.osslHashType, req, deviceSig, cert);
        if (k.devicePair == 28) {
            const std::string p7file = root.path() + "/p7_" + std::to_string(n) + ".der";
            cryptotest::WriteBytes(p7file, p7);
            int rc = 0;
            const std::string cms = opensslOutput({"cms", "-verify", "-inform", "DER", "-in", p7file, "-binary", "-CAfile",
                                                   root.path() + "/ca.pem", "-out", root.path() + "/content.der"},
                                                  &rc);
            EXPECT_EQ(rc, 0) << cms;
            EXPECT_NE(cms.find("Verification successful"), std::string::npos) << cms;
        } else {
            EXPECT_TRUE(cryptotest::Sm2VerifyDer(X509_get0_pubkey(x), req, derSignature(deviceSig)));
            EXPECT_EQ(deviceSig.size(), 64u);
        }
        X509_free(x);
        ++n;
    }
}

// What the key refuses at generation and attestation, with no key made by a refused generation.
TEST(CardEnrolment, RefusesRequestsItCannotFillOrVouchFor) {
    Card card(withCa());
    Enroller key{card};
    const Bytes tbs2048 = packageP10(Bytes(256, 0), {}, 0x40000);
    uint16_t status = 0;
    key.generate(1, 0x20, 0x82, tbs2048, &status);
    EXPECT_EQ(status, 0x6982);  // no PIN
    card.setPinVerified(true);
    Bytes nonZero = tbs2048;
    nonZero[nonZero.size() - 20] = 1;  // a modulus byte
    Bytes trailing = cat(tbs2048, {0x00});
    // The zero modulus written minimally (02 01 00): no room for the key.
    const Bytes spki = tlv(0x30, cat(fromHex("300D06092A864886F70D0101010500"),
                                     tlv(0x03, cat({0x00}, tlv(0x30, fromHex("020100 0203010001"))))));
    const Bytes minimal = tlv(0x30, cat(cat(fromHex("020100 3000"), spki), fromHex("A000")));
    const struct {
        const char* what;
        uint8_t size, hash;
        Bytes tbs;
    } refused[] = {
        {"a key byte not zero", 0x20, 0x82, nonZero},
        {"a byte after the request", 0x20, 0x82, trailing},
        {"the zero key of another width", 0x10, 0x80, tbs2048},
        {"an RSA key for an SM2 pair", 0x84, 0x06, tbs2048},
        {"no hash named", 0x20, 0x00, tbs2048},
        {"not a request", 0x20, 0x82, text("request to sign at generation")},
        {"the minimal zero modulus", 0x20, 0x82, minimal},
    };
    for (const auto& r : refused) {
        key.generate(2, r.size, r.hash, r.tbs, &status);
        EXPECT_EQ(status, 0x6A80) << r.what;
        EXPECT_EQ(swOf(card.transmit(fromHex("E0 B4 01 02 02 20 00"))), 0x6A88) << r.what;
    }

    // A good pair 1 (RSA-2048) and pair 2 (SM2), each with its finished request.
    const Bytes sig1 = key.generate(1, 0x20, 0x82, tbs2048, &status);
    ASSERT_EQ(status, 0x9000);
    const Bytes req1 = packageP10(key.publicKey(1), sig1, 0x40000);
    const Bytes sig2 = key.generate(2, 0x84, 0x06, packageP10(Bytes(64, 0), {}, 0x400000), &status);
    ASSERT_EQ(status, 0x9000);
    const Bytes req2 = packageP10(key.publicKey(2), sig2, 0x400000);

    EXPECT_EQ(key.attestSw(28, 0x22, 2, req1), 0x6A80);  // the request is not pair 2's
    EXPECT_EQ(key.attestSw(29, 0x22, 1, req1), 0x6A80);  // 29 attests SM2 pairs
    EXPECT_EQ(key.attestSw(28, 0x06, 2, req2), 0x6A80);  // 28 attests RSA pairs
    EXPECT_EQ(key.attestSw(28, 0x22, 1, cat(req1, {0x00})), 0x6A80);
    EXPECT_EQ(key.attestSw(28, 0x22, 1, first(req1, 332)), 0x6A80);  // the part to be signed alone
    EXPECT_EQ(key.attestSw(28, 0x22, 3, req1), 0x6A88);  // no pair 3
    EXPECT_EQ(key.sw({0xE0, 0x22, 0x41, 0xE8, 0x03, 28, 0x22, 0x00}), 0x9000);
    EXPECT_EQ(key.sw(apdu("E0 2A C6 C0", cat({0x02, 0x01, 0x20}, req1), true)), 0x6A80);  // not the MSE's byte
    card.setPinVerified(false);
    EXPECT_EQ(key.attestSw(28, 0x22, 1, req1), 0x6982);
}

// The device identity is made once per key: a kept key keeps its pairs and file 0xA316.
TEST(CardEnrolment, DeviceCertificatesAreMadeOnceAndKept) {
    ulvex::test::TestRoot root;
    CardConfig c = withCa();
    c.stateDir = root.path() + "/key";
    Bytes file;
    {
        Card card(c);
        file = card.fileContents(0xA316);
    }
    EXPECT_EQ(first(file, 2), fromHex("08 02"));
    const size_t l1 = size_t(file[8] << 8 | file[9]) + 4;
    const size_t l2 = size_t(file[6 + l1 + 2] << 8 | file[6 + l1 + 3]) + 4;
    const size_t total = size_t(file[2]) << 24 | size_t(file[3]) << 16 | size_t(file[4]) << 8 | file[5];
    EXPECT_EQ(total, l1 + l2);
    for (size_t at : {size_t(6), 6 + l1}) {
        const Bytes der(file.begin() + long(at), file.end());
        X509* x = parseCertificate(der);
        ASSERT_NE(x, nullptr);
        EXPECT_TRUE(issuedByTestCa(x));
        X509_free(x);
    }
    Card again(c);
    EXPECT_EQ(again.fileContents(0xA316), file);
}

// A kept device CA comes back as it was; a second folder holds another CA.
TEST(CardEnrolment, DeviceCaKeptInItsFolder) {
    ulvex::test::TestRoot root;
    const auto a = DeviceCa::kept(root.path() + "/ca");
    const auto b = DeviceCa::kept(root.path() + "/ca");
    EXPECT_EQ(a->certificateDer(), b->certificateDer());
    EXPECT_NE(DeviceCa::kept(root.path() + "/other")->certificateDer(), a->certificateDer());
    X509* ca = parseCertificate(a->certificateDer());
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(X509_check_issued(ca, ca), X509_V_OK);
    X509_free(ca);
}
