// The card's crypto, on OpenSSL's own algorithms in a library context of the card's own (with
// the legacy provider, for single DES), so that the card never shares code with the host side.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace keysim {
namespace crypto {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

OSSL_LIB_CTX* context();

// Random bytes from the operating system's generator; throws std::runtime_error on failure.
Bytes randomBytes(size_t n);

// One ECB pass of the named cipher ("AES-128-ECB", "DES-ECB", "DES-EDE-ECB", ...). With padding,
// PKCS #7 is added on encryption and checked on decryption. False when OpenSSL refuses (bad key
// length, input not a whole number of blocks, wrong padding).
bool ecb(const char* cipher, const Bytes& key, const Bytes& in, bool encrypt, bool padding, Bytes& out);

// RSA key pairs.
Pkey generateRsa(unsigned bits);
Bytes privateKeyDer(EVP_PKEY* key);  // PKCS #8 DER
Pkey privateKeyFromDer(const Bytes& der);
Bytes rsaModulus(EVP_PKEY* key);   // big-endian, the modulus's own length
Bytes rsaExponent(EVP_PKEY* key);  // big-endian, no leading zeros
// PKCS #1 v1.5 (type 2) decryption with the private key; false for a block that does not unpad.
bool rsaDecryptPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out);
// PKCS #1 v1.5 (type 2) encryption with the public key.
bool rsaEncryptPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out);
// PKCS #1 v1.5 type 1 padding of the data as given, then the private-key operation.
bool rsaSignPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out);
// Raw (unpadded) RSA operations on a block of the modulus's length.
bool rsaPrivateRaw(EVP_PKEY* key, const Bytes& in, Bytes& out);
bool rsaPublicRaw(EVP_PKEY* key, const Bytes& in, Bytes& out);
// An RSA key from its big-endian components: the public key alone (no primes given), or the
// pair from n, e and the five CRT components (d is derived). Null when they do not form a key.
Pkey rsaFromComponents(const Bytes& n, const Bytes& e, const Bytes* p = nullptr, const Bytes* q = nullptr,
                       const Bytes* dp = nullptr, const Bytes* dq = nullptr, const Bytes* qinv = nullptr);
bool isRsa(EVP_PKEY* key);
bool hasPrivate(EVP_PKEY* key);
Bytes publicKeyDer(EVP_PKEY* key);  // SubjectPublicKeyInfo
Pkey publicKeyFromDer(const Bytes& der);

// SM2 on its own curve, with the default user id 1234567812345678 where a Z value is needed.
Pkey generateSm2();
Bytes sm2Point(EVP_PKEY* key);  // X || Y, 64 bytes
// Ciphertext as 04 || X || Y || C3 (32) || C2.
bool sm2Encrypt(EVP_PKEY* key, const Bytes& in, Bytes& out);
bool sm2Decrypt(EVP_PKEY* key, const Bytes& in, Bytes& out);
// Signature r || s (64 bytes) over a message (SM3 with Z), or verification over a digest e.
bool sm2SignMessage(EVP_PKEY* key, const Bytes& message, Bytes& rs);
bool sm2VerifyDigest(EVP_PKEY* key, const Bytes& e, const Bytes& rs);

// Digests by OpenSSL name ("SHA1", "MD5", "SHA256", "SM3", ...).
Bytes digest(const char* name, const Bytes& in);
// CBC with a zero initial vector (PKCS #7 padding when asked).
bool cbc(const char* cipher, const Bytes& key, const Bytes& in, bool encrypt, bool padding, Bytes& out);
// ISO/IEC 9797-1 MAC algorithm 3 (single DES under the key's first half, the last block with
// two-key triple DES) over a message already padded to whole 8-byte blocks.
Bytes retailMac(const Bytes& key16, const Bytes& padded);
// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
uint16_t crc16Arc(const Bytes& in);

}  // namespace crypto
}  // namespace keysim
