// The OpenAlg DER builders, checked by OpenSSL's parsers and the openssl program.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <cstdlib>
#include <string>

#include "CryptoFixtures.h"
#include "OpenAlg.h"
#include "TestRoot.h"

using namespace cryptotest;

namespace {

// Packs a signature made beforehand into a PKCS7 message, and gives an empty result if the builder
// fails. Empty content is passed as null, which makes a detached message. The builder allocates
// its output, so the bytes are copied before Ossl_PKCS7_free releases it.
Bytes Sign7(int type, const Bytes& content, const Bytes& sig, const Bytes& cert) {
    unsigned char* out = nullptr;
    int len = 0;
    int r = Ossl_PKCS7_Sign(type, content.empty() ? nullptr : content.data(), static_cast<int>(content.size()),
                            sig.data(), static_cast<int>(sig.size()), cert.data(), static_cast<int>(cert.size()),
                            &out, &len);
    if (r != 1) return {};
    Bytes b(out, out + len);
    Ossl_PKCS7_free(out);
    return b;
}

// Tells whether the bytes occur anywhere, so the checks that use it prove presence but not
// position.
bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The value bytes of the DER element at the start of b (skipping tag and length).
Bytes Content(const Bytes& b) {
    size_t i = 1, len = b[i++];
    // With the top bit set, the low seven bits say how many length bytes follow, most significant
    // first: 82 01 00 means 256. The tag is taken to be a single byte.
    if (len & 0x80) {
        int n = len & 0x7F;
        len = 0;
        while (n--) len = len * 256 + b[i++];
    }
    return Bytes(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + len));
}

// Builds a PKCS10 request in two calls, the first with a null output to learn the length and the
// second to fill a buffer of that size. An empty signature is passed as null and gives only the
// part to be signed. Callers sign that part and call again with the same name, key and flag. A
// refused input gives an empty result.
Bytes P10(const std::string& cn, const Bytes& key, const Bytes& sig, unsigned flag) {
    int len = 0;
    if (!Ossl_PackageP10(reinterpret_cast<const unsigned char*>(cn.data()), static_cast<int>(cn.size()), key.data(),
                         static_cast<int>(key.size()), sig.empty() ? nullptr : sig.data(),
                         static_cast<int>(sig.size()), flag, nullptr, &len))
        return {};
    Bytes out(static_cast<size_t>(len));
    Ossl_PackageP10(reinterpret_cast<const unsigned char*>(cn.data()), static_cast<int>(cn.size()), key.data(),
                    static_cast<int>(key.size()), sig.empty() ? nullptr : sig.data(), static_cast<int>(sig.size()),
                    flag, out.data(), &len);
    return out;
}

}  // namespace

TEST(OpenAlgDer, LengthEncoding) {
    struct {
        int length;
        // Lengths up to 127 take one byte. Above that, a first byte of 0x80 plus the number of
        // length bytes comes ahead, so 128 becomes 81 80.
        const char* bytes;
    } cases[] = {{0, "00"}, {127, "7F"}, {128, "8180"}, {255, "81FF"}, {256, "820100"}, {65536, "83010000"}};
    for (const auto& c : cases) {
        unsigned char buf[8], *cur = buf;
        int r = OpenAlg::X_asn1_put_length(&cur, c.length);
        EXPECT_EQ(toHex(buf, static_cast<size_t>(cur - buf)), c.bytes);
        // The call moves the cursor past the bytes it wrote and returns the content length plus
        // those bytes, without the tag: 256 gives 259.
        EXPECT_EQ(r, c.length + static_cast<int>(cur - buf));
        unsigned char* cur2 = buf;
        EXPECT_EQ(OpenAlg::CPkcs7::X_asn1_put_length(&cur2, c.length), r);
    }
}

TEST(OpenAlgDer, HashTablesMatchTheWrittenIdentifiers) {
    struct {
        int ossl, index;
    } idx[] = {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 1}, {8, 5}, {99, 1}};
    // 99 stands for an unlisted type and gets index 1, the same as type 3, not an error.
    for (const auto& c : idx) EXPECT_EQ(OpenAlg::X_HashType(c.ossl), c.index) << c.ossl;

    struct {
        unsigned flag;
        int nid;
        const char* digestAlg;
    } flags[] = {
        {0x10000, 8, "300C06082A864886F70D02050500"},
        {0x20000, 65, "300906052B0E03021A0500"},
        {0x40000, 668, "300D06096086480165030402010500"},
        {0x80000, 669, "300D06096086480165030402020500"},
        {0x100000, 670, "300D06096086480165030402030500"},
        {0x400000, OBJ_txt2nid("1.2.156.10197.1.501"), "300C06082A811CCF550183110500"},
    };
    for (const auto& c : flags) {
        // These are OpenSSL's numbers for signature algorithms, such as 65 for SHA-1 with RSA,
        // while digestAlg holds the identifier of the bare digest. The two lookups share a flag
        // but answer different questions.
        EXPECT_EQ(Ossl_GetHashNID(static_cast<int>(c.flag)), c.nid);
        OpenAlg::ByteArray alg;
        ASSERT_TRUE(OpenAlg::X_SetSignMdAlg(static_cast<OpenAlg::HASHTYPE>(c.flag), alg));
        EXPECT_EQ(toHex(alg), c.digestAlg);
    }
    OpenAlg::ByteArray alg;
    // A single bit lying between two known flags, so nothing near it is matched by accident.
    EXPECT_FALSE(OpenAlg::X_SetSignMdAlg(static_cast<OpenAlg::HASHTYPE>(0x200000), alg));
    // An unknown flag falls back to the SM2 signature number. The value contains the 0x10000 bit
    // yet doesn't give 8, so flags are compared whole and not bit by bit.
    EXPECT_EQ(Ossl_GetHashNID(0x12345), OBJ_txt2nid("1.2.156.10197.1.501"));
}

TEST(OpenAlgPkcs7, RsaSignedDataVerifiesWithTheOpensslProgram) {
    ulvex::test::TestRoot root;
    EVP_PKEY* key = RsaKey(1024);
    // A serial with its top bit set: its DER INTEGER needs a leading zero, or the signer is not found.
    Bytes cert = SelfSigned(key, "Signer", fromHex("80A1B2"));
    Bytes content(reinterpret_cast<const unsigned char*>("hello world!"),
                  reinterpret_cast<const unsigned char*>("hello world!") + 12);
    // The signature covers the content itself. That fits a SignerInfo without signed attributes,
    // since with them a verifier would check the signature over the attributes instead.
    Bytes sig = RsaSign(key, EVP_sha1(), content);
    ASSERT_EQ(sig.size(), 128u);

    Bytes attached = Sign7(3, content, sig, cert);
    Bytes detached = Sign7(3, {}, sig, cert);
    ASSERT_FALSE(attached.empty());
    ASSERT_FALSE(detached.empty());
    // The inner SEQUENCE is 11 bytes long, just enough for the data type's identifier, so no
    // content follows it.
    EXPECT_TRUE(Contains(detached, fromHex("300B06092A864886F70D010701")));

    // OpenSSL's object model: the content, one certificate, one SignerInfo without attributes.
    const unsigned char* p = attached.data();
    // The parser moves the pointer it is given, so it gets p and not the vector's own.
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(attached.size()));
    ASSERT_NE(p7, nullptr);
    ASSERT_TRUE(PKCS7_type_is_signed(p7));
    EXPECT_EQ(sk_X509_num(p7->d.sign->cert), 1);
    ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info), 1);
    // OpenSSL returns -1 for a null stack and 0 for an empty one, and both mean there are no
    // attributes.
    EXPECT_LE(sk_X509_ATTRIBUTE_num(sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0)->auth_attr), 0);
    ASN1_OCTET_STRING* data = p7->d.sign->contents->d.data;
    // data points into p7, so the comparison has to come before the free.
    EXPECT_EQ(Bytes(data->data, data->data + data->length), content);
    PKCS7_free(p7);

    const std::string dir = root.path();
    WriteBytes(dir + "/a.p7", attached);
    WriteBytes(dir + "/d.p7", detached);
    WriteBytes(dir + "/cert.der", cert);
    WriteBytes(dir + "/content", content);
    ASSERT_EQ(RunOpenssl({"x509", "-inform", "DER", "-in", dir + "/cert.der", "-out", dir + "/cert.pem"}), 0);
    std::string out;
    // The signer's certificate is self-signed, so it serves as its own trust anchor.
    EXPECT_EQ(RunOpenssl({"cms", "-verify", "-inform", "DER", "-in", dir + "/a.p7", "-CAfile", dir + "/cert.pem",
                          "-out", dir + "/a.out"},
                         &out),
              0)
        << out;
    // A detached message has no content to check, so the program gets it from a separate file.
    EXPECT_EQ(RunOpenssl({"cms", "-verify", "-inform", "DER", "-in", dir + "/d.p7", "-CAfile", dir + "/cert.pem",
                          "-content", dir + "/content", "-out", dir + "/d.out"},
                         &out),
              0)
        << out;
    // Other content does not verify.
    WriteBytes(dir + "/other", Bytes(12, 'x'));
    // The other content has the same 12 bytes of length, so only its bytes can make the check
    // fail.
    EXPECT_NE(RunOpenssl({"cms", "-verify", "-inform", "DER", "-in", dir + "/d.p7", "-CAfile", dir + "/cert.pem",
                          "-content", dir + "/other", "-out", dir + "/o.out"}),
              0);
}

TEST(OpenAlgPkcs7, Sm2SignedDataCarriesMinimalIntegersThatOpenSSLVerifies) {
    ulvex::test::TestRoot root;
    EVP_PKEY* ca = RsaKey(1024);
    EVP_PKEY* sm2 = Sm2Key();
    CertSpec spec{sm2, ca, {{"CN", MBSTRING_UTF8, "SM2 user"}}, {{"CN", MBSTRING_UTF8, "CA"}}, {0x05}};
    Bytes cert = MakeCert(spec);
    Bytes content = fromHex("0102030405060708");

    // Fixed first bytes of r and s give the integer forms.
    struct {
        unsigned char r0, r1, s0;
        const char* rHead;
        const char* sHead;
    } cases[] = {
        {0x80, 0x11, 0x7F, "022100801111", "02207F"},
        {0x00, 0x85, 0x01, "0220008511", "022001"},  // leading zero dropped, then one put back
        {0x00, 0x05, 0x01, "021F0511", "022001"},
    };
    for (const auto& c : cases) {
        // A raw SM2 signature is r followed by s, 32 bytes each, so index 32 is the first byte of
        // s. The bytes not set below stay 0x11.
        Bytes sig(64, 0x11);
        sig[0] = c.r0;
        sig[1] = c.r1;
        sig[32] = c.s0;
        // These signatures are made up and would not verify. The builder accepts them because it
        // only packs what it gets.
        Bytes der = Sign7(8, content, sig, cert);
        ASSERT_FALSE(der.empty());
        // A DER INTEGER has no spare leading zeros but needs one if its top bit is set. An r
        // starting with 80 grows to 33 bytes (0x21), one starting with 00 85 stays at 32 (0x20),
        // and one starting with 00 05 shrinks to 31 (0x1F).
        EXPECT_TRUE(Contains(der, fromHex(c.rHead))) << c.rHead;
        EXPECT_TRUE(Contains(der, fromHex(std::string(c.sHead) + "1111"))) << c.sHead;
        EXPECT_TRUE(Contains(der, fromHex("300C06082A811CCF550183110500")));  // SM3 digest algorithm
        EXPECT_TRUE(Contains(der, fromHex("300C06082A811CCF5501822D0500")));  // SM2 signature algorithm
    }

    // A real SM2 signature made by OpenSSL: the message parses, and the encrypted digest verifies.
    Bytes sig = Sm2SignRaw(sm2, content);
    Bytes der = Sign7(8, content, sig, cert);
    WriteBytes(root.path() + "/sm2.p7", der);
    std::string out;
    ASSERT_EQ(RunOpenssl({"asn1parse", "-inform", "DER", "-in", root.path() + "/sm2.p7"}, &out), 0) << out;
    const unsigned char* p = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p7, nullptr);
    // Points into p7, which must stay alive until both checks are done.
    ASN1_OCTET_STRING* enc = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0)->enc_digest;
    EXPECT_TRUE(Sm2VerifyDer(sm2, content, Bytes(enc->data, enc->data + enc->length)));
    // Shows that the verifier does reject other content, so the success above means something.
    EXPECT_FALSE(Sm2VerifyDer(sm2, fromHex("00"), Bytes(enc->data, enc->data + enc->length)));
    PKCS7_free(p7);
}

TEST(OpenAlgPkcs7, FailsWithoutACertificateItCanRead) {
    // The junk is well-formed DER, a SEQUENCE with one INTEGER, but no certificate.
    Bytes sig(128, 1), junk = fromHex("30030201FF");
    EXPECT_TRUE(Sign7(3, fromHex("01"), sig, junk).empty());
    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_EQ(Ossl_PKCS7_Sign(3, nullptr, 0, sig.data(), 128, nullptr, 0, &out, &len), 0);
    // Freeing null must be harmless, as after a failed build.
    Ossl_PKCS7_free(nullptr);
}

TEST(OpenAlgPkcs10, RsaRequestVerifiesWithTheOpensslProgram) {
    ulvex::test::TestRoot root;
    // The two sizes need different DER length forms: the signed part has a 3-byte header for 1024
    // bits and a 4-byte one for 2048.
    for (int bits : {1024, 2048}) {
        EVP_PKEY* key = RsaKey(bits);
        Bytes modulus = RsaModulus(key);
        Bytes info = P10("Alice", modulus, {}, 0x40000);
        ASSERT_FALSE(info.empty());
        // Skips the outer header. 02 01 00 is version 0, and the 30 opens the subject name.
        EXPECT_EQ(toHex(Bytes(info.begin() + (bits == 1024 ? 3 : 4), info.begin() + (bits == 1024 ? 7 : 8))),
                  "02010030");
        // In the 1024-bit form the modulus INTEGER has 0x81, or 129, bytes: a zero byte and then
        // the 128 of the modulus, whose top bit is set.
        EXPECT_TRUE(Contains(info, bits == 1024 ? fromHex("03818D00308189028181") : fromHex("0382010F003082010A0282010100")));
        Bytes req = P10("Alice", modulus, RsaSign(key, EVP_sha256(), info), 0x40000);
        Bytes body = Content(req);
        ASSERT_GT(body.size(), info.size());
        // The signature was made over info, so the finished request must carry those bytes
        // unchanged or it would not verify.
        EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(info.size())), info);
        WriteBytes(root.path() + "/req.der", req);
        std::string out;
        EXPECT_EQ(RunOpenssl({"req", "-inform", "DER", "-in", root.path() + "/req.der", "-verify", "-noout"}, &out), 0)
            << out;
        EXPECT_NE(out.find("verify OK"), std::string::npos) << out;  // some versions exit 0 on failure
    }
}

// The part to be signed with a zero key keeps the real key's room (the key fills it in place before
// it signs): the same bytes as with the real key, but for the key's own bytes.
TEST(OpenAlgPkcs10, ZeroKeyKeepsTheFullWidth) {
    const std::string cn = "0123456789#$0010";
    // Begins with the byte 04, ahead of the two 32-byte coordinates. The builder takes only the 64
    // bytes after it.
    const Bytes point = Sm2Point(Sm2Key());
    const struct {
        unsigned flag;
        Bytes key;
        size_t tbsLength;
        std::string zeroForm;
    } cases[] = {
        {0x40000, RsaModulus(RsaKey(2048)), 332, "0282010100" + std::string(512, '0') + "0203010001"},
        {0x20000, RsaModulus(RsaKey(1024)), 199, "02818100" + std::string(256, '0') + "0203010001"},
        {0x400000, Bytes(point.begin() + 1, point.end()), 127, "03420004" + std::string(128, '0')},
    };
    for (const auto& c : cases) {
        const Bytes zero = P10(cn, Bytes(c.key.size(), 0), {}, c.flag);
        const Bytes real = P10(cn, c.key, {}, c.flag);
        ASSERT_EQ(zero.size(), c.tbsLength) << c.flag;
        ASSERT_EQ(real.size(), zero.size()) << c.flag;
        // Plain DER would shrink a zero INTEGER to one byte. Here the modulus keeps its leading 00
        // and full width, so no length field changes when the real key is put in.
        EXPECT_TRUE(Contains(zero, fromHex(c.zeroForm))) << c.flag;
        // Finds the key's offset in the real request. Copying the key to that offset in the zero
        // form must then give the same bytes throughout.
        const auto at = std::search(real.begin(), real.end(), c.key.begin(), c.key.end());
        ASSERT_NE(at, real.end());
        Bytes filled = zero;
        std::copy(c.key.begin(), c.key.end(), filled.begin() + (at - real.begin()));
        EXPECT_EQ(filled, real) << c.flag;
    }
}

TEST(OpenAlgPkcs10, OlderVersionBytesDifferOnlyInTheVersion) {
    Bytes modulus = RsaModulus(RsaKey(1024));
    Bytes sig(128, 0x33);
    Bytes standard = P10("Bob", modulus, sig, 0x20000);
    // The builder reads this variable during the call, so the standard request is built before it
    // is set. It is cleared right afterwards because it would reach later tests in the same
    // process.
    setenv("ULVEX_CRYPTO_P10_VERSION", "0200", 1);
    Bytes older = P10("Bob", modulus, sig, 0x20000);
    unsetenv("ULVEX_CRYPTO_P10_VERSION");
    // Outer SEQUENCE { info SEQUENCE { version, rest }, alg, signature }.
    Bytes sInfo = Content(standard), oInfo = Content(older);
    // Opens a second level: the first Content call removed the outer SEQUENCE, and this one
    // removes the header of the signed part, so the version comes first.
    Bytes sInner = Content(sInfo), oInner = Content(oInfo);
    EXPECT_EQ(toHex(Bytes(sInner.begin(), sInner.begin() + 3)), "020100");
    // An INTEGER with length zero and no value byte, where the standard form is 02 01 00.
    EXPECT_EQ(toHex(Bytes(oInner.begin(), oInner.begin() + 2)), "0200");
    // Skips three bytes on one side and two on the other, so that the comparison starts at the
    // subject name in both.
    EXPECT_EQ(Bytes(sInner.begin() + 3, sInner.end()), Bytes(oInner.begin() + 2, oInner.end()));
    EXPECT_EQ(Bytes(sInfo.end() - 15 - 3 - 128, sInfo.end()), Bytes(oInfo.end() - 15 - 3 - 128, oInfo.end()));
    // One byte less does not change the width of any enclosing length field here, so the whole
    // request is shorter by just that byte.
    EXPECT_EQ(standard.size(), older.size() + 1);
}

TEST(OpenAlgPkcs10, Sm2RequestEndsWithTheSm2Signature) {
    ulvex::test::TestRoot root;
    EVP_PKEY* sm2 = Sm2Key();
    Bytes point = Sm2Point(sm2);
    // Drops the leading 04, which the builder puts back: the key in the signed part is compared
    // with the full point.
    Bytes xy(point.begin() + 1, point.end());
    Bytes info = P10("SM2 user", xy, {}, 0x400000);
    ASSERT_FALSE(info.empty());
    EXPECT_TRUE(Contains(info, fromHex("3059301306072A8648CE3D020106082A811CCF5501822D034200" + toHex(point))));
    Bytes raw = Sm2SignRaw(sm2, info);
    Bytes req = P10("SM2 user", xy, raw, 0x400000);
    WriteBytes(root.path() + "/sm2req.der", req);
    std::string out;
    ASSERT_EQ(RunOpenssl({"asn1parse", "-inform", "DER", "-in", root.path() + "/sm2req.der"}, &out), 0) << out;
    // SM2 hashes the signer's ID ahead of the message, so the check must be given the ID that was
    // used for signing.
    EXPECT_EQ(RunOpenssl({"req", "-inform", "DER", "-in", root.path() + "/sm2req.der", "-verify", "-noout",
                          "-vfyopt", "distid:1234567812345678"},
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    Bytes body = Content(req);
    // The signature algorithm in a request ends in 83 75, unlike the 82 2D that the PKCS7 messages
    // carry for SM2.
    Bytes alg = fromHex("300C06082A811CCF550183750500");
    auto at = std::search(body.begin(), body.end(), alg.begin(), alg.end());
    ASSERT_NE(at, body.end());
    // What follows the algorithm is the BIT STRING with the signature, the last element of the
    // request.
    Bytes bitString(at + static_cast<long>(alg.size()), body.end());
    Bytes bits = Content(bitString);
    // The first byte of a BIT STRING counts its unused bits. It must be 0 here, and the DER
    // signature starts after it.
    ASSERT_EQ(bits[0], 0x00);
    EXPECT_TRUE(Sm2VerifyDer(sm2, info, Bytes(bits.begin() + 1, bits.end())));
    EXPECT_EQ(bitString.size() + alg.size() + static_cast<size_t>(at - body.begin()), body.size());
}

TEST(OpenAlgPkcs10, LongNamesAndRefusedInputs) {
    Bytes modulus = RsaModulus(RsaKey(1024));
    std::string cn(200, 'c');
    Bytes info = P10(cn, modulus, {}, 0x20000);
    // A 200-byte name forces long length forms at each level: 0xC8 is 200, 0xD0 is 5 + 3 + 200 and
    // 0xD3 is 3 + 208.
    EXPECT_TRUE(Contains(info, fromHex("3181D33081D00603550403" "0C81C8")));

    Bytes shortKey(100, 0xC1), sig(128, 1);
    EXPECT_TRUE(P10("x", shortKey, {}, 0x20000).empty());   // RSA modulus of another length
    EXPECT_TRUE(P10("x", modulus, sig, 0x200).empty());      // unknown hash flag
    EXPECT_TRUE(P10("x", modulus, Bytes(100, 1), 0x20000).empty());  // signature of another length
    EXPECT_TRUE(P10("x", Bytes(63, 1), {}, 0x400000).empty());       // SM2 point of another length
    EXPECT_TRUE(P10("x", fromHex("04" + std::string(128, '1')), {}, 0x400000).empty());  // the point with its 04: one form only

    // The one-call builder gives the same request.
    Bytes req = P10("x", modulus, sig, 0x20000);
    // QELB_PackageP10 writes straight into the caller's buffer. The ten spare bytes let a longer
    // result show up in the reported length and the comparison.
    Bytes one(req.size() + 10);
    int len = 0;
    // Takes the signature algorithm's number 65 where P10 takes the flag 0x20000. Both select
    // SHA-1 with RSA.
    ASSERT_EQ(QELB_PackageP10(reinterpret_cast<const unsigned char*>("x"), 1, modulus.data(), 128, sig.data(), 128, 65,
                              one.data(), &len),
              1);
    one.resize(static_cast<size_t>(len));
    EXPECT_EQ(one, req);
    EXPECT_EQ(QELB_PackageP10(nullptr, 1, modulus.data(), 128, sig.data(), 128, 65, one.data(), &len), 0);
    // 64 is OpenSSL's number for the bare SHA-1 digest, and it is refused because a signature
    // algorithm is needed.
    EXPECT_EQ(QELB_PackageP10(reinterpret_cast<const unsigned char*>("x"), 1, modulus.data(), 128, sig.data(), 128, 64,
                              one.data(), &len),
              0);
}
