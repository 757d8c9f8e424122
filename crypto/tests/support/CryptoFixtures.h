// Keys, certificates and openssl-program helpers shared by the crypto layer's tests.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

#include "Hex.h"

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

using ulvex::test::fromHex;
using ulvex::test::toHex;

// Keys made once per test program (do not free).
EVP_PKEY* RsaKey(int bits);
EVP_PKEY* Sm2Key();
EVP_PKEY* Sm2Key2();

// One Name entry: field short name ("CN"), ASN.1 string type (V_ASN1_UTF8STRING...), value bytes.
struct NameEntry {
    std::string field;
    int type;
    std::string value;
};

struct CertSpec {
    EVP_PKEY* subjectKey;
    EVP_PKEY* issuerKey;  // RSA; signs with SHA-256
    std::vector<NameEntry> subject;
    std::vector<NameEntry> issuer;
    Bytes serial = {0x01};  // big-endian magnitude
    bool ca = false;        // basicConstraints CA:TRUE
};
// A DER certificate.
Bytes MakeCert(const CertSpec& spec);
// A self-signed RSA certificate with CN=name.
Bytes SelfSigned(EVP_PKEY* key, const std::string& cn, const Bytes& serial = {0x01});

// The DER of the key's public point 04 || x || y, or the RSA modulus.
Bytes Sm2Point(EVP_PKEY* key);
Bytes RsaModulus(EVP_PKEY* key);
Bytes RsaPrivateDer(EVP_PKEY* key);

// Signs data with OpenSSL's SM2 over SM3 and the default identity; returns r || s (64 bytes).
Bytes Sm2SignRaw(EVP_PKEY* key, const Bytes& data);
// Verifies a DER SM2 signature with OpenSSL's SM2 over SM3(Z || data), default identity.
bool Sm2VerifyDer(EVP_PKEY* key, const Bytes& data, const Bytes& derSig);
// RSA PKCS #1 v1.5 signature of data's digest.
Bytes RsaSign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data);

// Runs the openssl program with args (no shell); stdout+stderr into *output. Returns the exit code.
int RunOpenssl(const std::vector<std::string>& args, std::string* output = nullptr);

void WriteBytes(const std::string& path, const Bytes& data);
// PEM text of a DER certificate.
std::string CertPem(const Bytes& der);

}  // namespace cryptotest
