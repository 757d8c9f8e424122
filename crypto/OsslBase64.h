// Base64 in OpenSSL's form: a line feed after every 64 characters and after the last line.
#pragma once
#include "CryptoApi.h"

extern "C" {

// Writes the text (no terminating NUL) and its length. Returns 0.
ULVEX_CRYPTO_API int Ossl_Base64Encode(const unsigned char* data, int length, char* text, unsigned* textLength);
// Line feeds are ignored; data needs room for length * 3 / 4 bytes. 1, or 0 on malformed input.
ULVEX_CRYPTO_API int Ossl_Base64Decode(const char* text, int length, unsigned char* data, int* dataLength);
// The encoding of Ossl_Base64Encode, fed in pieces of at most 51 200 bytes; the characters
// written are added to *textLength. Returns 0.
ULVEX_CRYPTO_API int Ossl_Base64_P7_FileData(const unsigned char* data, int length, char* text,
                                             unsigned* textLength);

}  // extern "C"
