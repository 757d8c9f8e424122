// Decoder of scrambled initialisation data: four bytes to one, under an 8-byte key.
#pragma once

class CMatrixCrypt {
public:
    // AES column mixing of four bytes, in place.
    static void GMix_Column(unsigned char* four);
    // One decoded byte of four scrambled ones (four is changed by the column mixing).
    static unsigned char DecryptByte(unsigned char* four, const unsigned char* key8);
};
