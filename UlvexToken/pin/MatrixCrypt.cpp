/*
 * Turns four scrambled bytes into one: they are mixed in place, each is XORed with two of the
 * eight key bytes, and the four results are added modulo 256.
 */
#include "MatrixCrypt.h"

namespace {
// Doubling in the AES field: 0x40 becomes 0x80, while 0x80 loses its top bit and becomes 0x1B.
unsigned char Xtime(unsigned char a) { return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }
}  // namespace

void CMatrixCrypt::GMix_Column(unsigned char* r) {
    unsigned char a[4], b[4];
    // Copies come first, since every output byte depends on all four inputs.
    for (int i = 0; i < 4; ++i) {
        a[i] = r[i];
        b[i] = Xtime(r[i]);
    }
    r[0] = b[0] ^ a[3] ^ a[2] ^ b[1] ^ a[1];  // 2 3 1 1
    r[1] = b[1] ^ a[0] ^ a[3] ^ b[2] ^ a[2];  // 1 2 3 1
    r[2] = b[2] ^ a[1] ^ a[0] ^ b[3] ^ a[3];  // 1 1 2 3
    r[3] = b[3] ^ a[2] ^ a[1] ^ b[0] ^ a[0];  // 3 1 1 2
}

unsigned char CMatrixCrypt::DecryptByte(unsigned char* four, const unsigned char* k) {
    GMix_Column(four);
    unsigned sum = (k[3] ^ four[0] ^ k[5]) + (k[7] ^ four[1] ^ k[0]) + (k[4] ^ four[2] ^ k[2]) + (k[6] ^ four[3] ^ k[1]);
    return static_cast<unsigned char>(sum & 0xFF);
}
