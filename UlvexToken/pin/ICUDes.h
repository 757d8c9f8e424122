// DES engine (FIPS 46-3) with two-key triple DES, and the decryption of enciphered
// initialisation data under the initialisation-data key.
#pragma once
#include <cstdint>

class CICUDes {
public:
    // One 8-byte block, out may equal in.
    static void DES_DEA(const unsigned char* in, const unsigned char* key8, unsigned char* out);
    static void DES_UDEA(const unsigned char* in, const unsigned char* key8, unsigned char* out);
    // Two-key triple DES: E(K1) D(K2) E(K1), and its inverse D(K1) E(K2) D(K1).
    static void DES_3DEA(const unsigned char* in, const unsigned char* key16, unsigned char* out);
    static void DES_3UDEA(const unsigned char* in, const unsigned char* key16, unsigned char* out);

    // Decrypts data in place (ECB, whole blocks) under the setting TOKEN_INITDATA_KEY and removes
    // the PKCS #5 padding. 0, or 0xE0110001 when the length is no multiple of 8 or the padding
    // is wrong (nothing is then taken from the data).
    static uint32_t QELB_3DesDec(unsigned char* data, unsigned int length, unsigned char* out, unsigned int* outLength);

private:
    static void Crypt(const unsigned char* in, const unsigned char* key8, unsigned char* out, bool decrypt);
};
