// The ciphers and digests of the PIN proofs, over the crypto layer; secret buffers wiped on exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ulvex {

// A byte buffer wiped when it ends.
struct CSecret {
    std::vector<unsigned char> v;
    CSecret() = default;
    explicit CSecret(size_t n) : v(n, 0) {}
    CSecret(const unsigned char* p, size_t n) : v(p, p + n) {}
    ~CSecret();
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;
    unsigned char* data() { return v.data(); }
    size_t size() const { return v.size(); }
};

// Two-key triple DES / single DES, ECB, no padding; length a multiple of 8. Throw 0xE011FFFF on failure.
void Des2EcbEncrypt(const unsigned char* key16, const unsigned char* in, unsigned int length, unsigned char* out);
void Des2EcbDecrypt(const unsigned char* key16, const unsigned char* in, unsigned int length, unsigned char* out);
void DesEcbEncrypt(const unsigned char* key8, const unsigned char* in, unsigned int length, unsigned char* out);
// Two-key triple DES, CBC, zero IV, PKCS #5 padding; out has room for length + 8. Returns the length.
unsigned int Des2CbcEncrypt(const unsigned char* key16, const unsigned char* in, unsigned int length,
                            unsigned char* out);
void Sha1(const unsigned char* data, unsigned int length, unsigned char out[20]);
void Md5(const unsigned char* data, unsigned int length, unsigned char out[16]);
// ISO/IEC 9797-1 MAC algorithm 3 over an already padded message (multiple of 8): 8 bytes.
void Mac3(const unsigned char* key16, const unsigned char* message, unsigned int length, unsigned char out[8]);
// A key filled to 16 bytes with fill; 0xE0110001 thrown for a key longer than 16.
void FillKey16(const unsigned char* key, unsigned int length, unsigned char fill, unsigned char out[16]);

}  // namespace Ulvex
