/*
 * Builds DER from the inside out: DerTlv needs the finished content, because its length is written
 * in front, and DerCat joins finished elements into the content of an outer one.
 */
#include "Der.h"

namespace ulvex_crypto {

void DerAppendLength(Bytes& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
        return;
    }
    unsigned char tmp[sizeof(size_t)];
    int count = 0;
    // Collects the bytes lowest first, then emits them reversed: 300 = 0x012C is stored as 2C 01
    // and written as 82 01 2C.
    for (size_t v = n; v != 0; v >>= 8) tmp[count++] = static_cast<unsigned char>(v & 0xFF);
    out.push_back(static_cast<unsigned char>(0x80 + count));
    while (count > 0) out.push_back(tmp[--count]);
}

Bytes DerTlv(unsigned char tag, const unsigned char* content, size_t length) {
    Bytes out;
    out.reserve(length + 6);
    out.push_back(tag);
    DerAppendLength(out, length);
    if (length) out.insert(out.end(), content, content + length);
    return out;
}

Bytes DerTlv(unsigned char tag, const Bytes& content) { return DerTlv(tag, content.data(), content.size()); }

Bytes DerCat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

Bytes DerUnsignedInteger(const unsigned char* be, size_t length) {
    while (length > 0 && *be == 0) {
        ++be;
        --length;
    }
    Bytes content;
    // Without the 00 a set top bit would read as negative: 80 becomes 02 02 00 80.
    if (length == 0 || (be[0] & 0x80)) content.push_back(0);
    content.insert(content.end(), be, be + length);
    return DerTlv(0x02, content);
}

}  // namespace ulvex_crypto
