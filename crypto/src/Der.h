// Small DER writing helpers for the byte-by-byte builders.
#pragma once
#include <cstddef>
#include <vector>

namespace ulvex_crypto {

using Bytes = std::vector<unsigned char>;

// The DER definite length of n: one byte below 128, else 0x80 + count and big-endian bytes.
void DerAppendLength(Bytes& out, size_t n);
// tag, length, content.
Bytes DerTlv(unsigned char tag, const unsigned char* content, size_t length);
Bytes DerTlv(unsigned char tag, const Bytes& content);
// Concatenation of parts.
Bytes DerCat(std::initializer_list<const Bytes*> parts);
// A minimal DER INTEGER of an unsigned big-endian number (leading zeros dropped, 00 put in
// front when the top bit is set; zero is 02 01 00).
Bytes DerUnsignedInteger(const unsigned char* be, size_t length);

}  // namespace ulvex_crypto
