// The exported signing object end to end: the installed libUlvexVARNOHVR loaded by path in a fresh
// client process (signobj-client) that calls CSignPlugin and TokenInfo by their C++ names, on a
// provisioned simulated key, the PIN typed into the PIN pad's dialog by the answer script. OpenSSL
// checks the signatures; the key's command log shows what it displayed.
#include <sstream>

#include "OsslKeys.h"
#include "ScramblerReverse.h"
#include "SignE2e.h"
#include "TransData.h"

namespace {

using namespace signe2e;

// What a signobj-client sign command reported.
struct Plugged {
    long sizeCode = -1, code = -1;
    unsigned long sizeLength = 0, length = 0;
    std::string output;
};

Plugged ParseReport(const std::string& report) {
    Plugged p;
    std::sscanf(report.c_str(), "%ld %lu\n%ld %lu\n", &p.sizeCode, &p.sizeLength, &p.code, &p.length);
    size_t at = report.find('\n');
    at = at == std::string::npos ? at : report.find('\n', at + 1);
    if (at != std::string::npos) p.output = report.substr(at + 1);
    return p;
}

// Base64 with or without line feeds.
Bytes Unbase64(const std::string& text) {
    std::string joined;
    for (char c : text)
        if (c != '\n' && c != '\r') joined += c;
    Bytes out(joined.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(joined.data()),
                                  static_cast<int>(joined.size()));
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < joined.size() && joined[joined.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

Bytes Unhex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Base64 in 64-character lines each ended by a line feed, by OpenSSL's encoder.
std::string Base64Lines(const std::string& data) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += 48) {
        const std::string piece = data.substr(at, 48);
        unsigned char line[80];
        const int n = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        out.append(reinterpret_cast<char*>(line), static_cast<size_t>(n)) += '\n';
    }
    return out;
}

class SignObjectEndToEnd : public SignEndToEnd {
protected:
    Plugged Run(std::vector<std::string> args, const std::string& answers = kPin) {
        g_stack->answerScript(answers);
        const std::string resultFile = g_stack->root().at("/tmp/objresult");
        std::remove(resultFile.c_str());
        args.insert(args.begin(), SIGNOBJ_CLIENT);
        args.insert(args.begin() + (args[1] == "bank" ? 7 : 3), resultFile);
        EXPECT_EQ(RunProgram(args), 0) << "the client loads the library, signs and exits cleanly";
        return ParseReport(ulvex::test::readFile(resultFile));
    }
};

const std::string kPlain = "transfer 100.00 to account 6222 0000 1111 2222";

// RawSign is the SHA-1 RSA signature of the text as given; AttachedSign and DetachedSign wrap it in
// SignedData that `openssl cms -verify` accepts. Each answers its size first, then the text.
TEST_F(SignObjectEndToEnd, PlainSignaturesVerifyWithOpenssl) {
    const PluggedKey key = Plug();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    const std::string textFile = Write("plain.txt", kPlain), caFile = Write("ca.pem", p.caCertificatePem);

    const Plugged raw = Run({"raw", textFile});
    ASSERT_EQ(raw.sizeCode, 0);
    EXPECT_EQ(raw.sizeLength, 512u) << "the hex of a 2048-bit signature";
    ASSERT_EQ(raw.code, 0);
    EXPECT_EQ(raw.length, 512u);
    EXPECT_EQ(raw.output.size(), 512u);
    EXPECT_EQ(raw.output.find_first_not_of("0123456789abcdef"), std::string::npos) << "lower-case hex";
    X509* cert = Certificate(p.certificate);
    ASSERT_NE(cert, nullptr);
    const std::string pubFile = Write("public.pem", PublicKeyPem(cert));
    X509_free(cert);
    EXPECT_EQ(Openssl({"dgst", "-sha1", "-verify", pubFile, "-signature", Write("raw.sig", Unhex(raw.output)), textFile}), 0);

    const Plugged attached = Run({"attached", textFile});
    ASSERT_EQ(attached.code, 0);
    EXPECT_EQ(attached.sizeLength, attached.length);
    const std::string contentFile = g_stack->root().at("/tmp/content.bin");
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", Write("attached.der", Unbase64(attached.output)), "-CAfile",
                       caFile, "-binary", "-out", contentFile}),
              0);
    EXPECT_EQ(ulvex::test::readFile(contentFile), kPlain);

    const Plugged detached = Run({"detached", textFile});
    ASSERT_EQ(detached.code, 0);
    const Bytes der = Unbase64(detached.output);
    EXPECT_TRUE(ParsePkcs7(der).detached);
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", Write("detached.der", der), "-CAfile", caFile, "-binary",
                       "-content", textFile, "-out", "/dev/null"}),
              0);
    EXPECT_NE(Openssl({"cms", "-verify", "-inform", "DER", "-in", Write("detached.der", der), "-CAfile", caFile, "-binary",
                       "-content", Write("other.txt", kPlain + "0"), "-out", "/dev/null"}),
              0);

    // Too small a buffer: 2, the length needed, nothing written.
    const Plugged small = Run({"raw", textFile, "512"});
    EXPECT_EQ(small.code, 2);
    EXPECT_EQ(small.length, 512u);
    EXPECT_EQ(small.output, "untouched");
}

// The bank signature: the key shows the display text, and the detached SignedData verifies over the
// transfer text (text items, since the key has no parameter 100303) with the file block.
TEST_F(SignObjectEndToEnd, BankSignatureShowsTheDisplayAndVerifiesOverTheTransferText) {
    const PluggedKey key = Plug();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    const std::string plain = "付款 100.00 元", display = kList, fileData = std::string(100, 'F') + "\x01\x02";
    const std::string plainFile = Write("bplain.txt", plain), displayFile = Write("bdisplay.txt", display);
    const std::string dataFile = Write("attachment.bin", fileData);

    const Plugged bank = Run({"bank", "CN=" + p.commonName, "sha256", plainFile, displayFile, dataFile});
    ASSERT_EQ(bank.sizeCode, 0);
    ASSERT_EQ(bank.code, 0);
    EXPECT_EQ(bank.sizeLength, bank.length);
    bool glyphsDone = false;
    EXPECT_EQ(DisplayedList(key, &glyphsDone), Gb18030(kList)) << "the key showed the display text in its encoding";
    EXPECT_TRUE(glyphsDone);

    std::string block, trans;
    ASSERT_TRUE(BuildFileBlock(dataFile, Base64Lines(fileData), block));
    ASSERT_TRUE(BuildTransData(false, Gb18030(plain), Gb18030(display), block, trans));
    const Bytes der = Unbase64(bank.output);
    EXPECT_TRUE(ParsePkcs7(der).detached);
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", Write("bank.der", der), "-CAfile",
                       Write("ca.pem", p.caCertificatePem), "-binary", "-content", Write("trans.bin", trans), "-out",
                       "/dev/null"}),
              0);

    const Plugged small = Run({"bank", "CN=" + p.commonName, "SHA256", plainFile, displayFile, "", "100"});
    EXPECT_EQ(small.code, 2);
    EXPECT_EQ(small.output, "untouched");
    EXPECT_EQ(Run({"bank", "CN=" + p.commonName, "MD4", plainFile, displayFile, ""}).code, 4);
}

// TokenInfo: no seed gives 4; the scrambled serial is the same twice for one seed and reverses to
// the key's serial; its length; too small a buffer 2.
TEST_F(SignObjectEndToEnd, ScrambledSerialReversesToTheKeysSerial) {
    const PluggedKey key = Plug("OBJSERIAL1");
    CK_TOKEN_INFO info{};
    ASSERT_EQ(g_stack->p11()->C_GetTokenInfo(key.slot, &info), CKR_OK);
    std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    while (!serial.empty() && serial.back() == ' ') serial.pop_back();
    ASSERT_EQ(serial.substr(0, 10), "OBJSERIAL1");
    const std::string seed = "2026121908301234";
    g_stack->answerScript("");
    const std::string resultFile = g_stack->root().at("/tmp/serial");
    ASSERT_EQ(RunProgram({SIGNOBJ_CLIENT, "serial", seed, resultFile}), 0);
    std::vector<std::pair<long, std::string>> lines;
    std::istringstream in(ulvex::test::readFile(resultFile));
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        lines.emplace_back(std::stol(line.substr(0, space)), line.substr(space + 1));
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].first, 4) << "GetEnSN before SetRandom";
    EXPECT_EQ(lines[1], std::make_pair(0L, serial)) << "the 16 characters of CK_TOKEN_INFO";
    ASSERT_EQ(lines[2].first, 0);
    EXPECT_EQ(lines[3], lines[2]) << "the same text without a new seed";
    const Unscrambled u = Reverse(lines[2].second, seed);
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.serial, serial);
    EXPECT_EQ(lines[4], std::make_pair(0L, std::to_string(lines[2].second.size())));
    EXPECT_EQ(lines[5].first, 2);
}

}  // namespace
