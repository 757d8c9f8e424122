/*
 * Splits a bank's signed content into fields without copying them, and copies single fields out on
 * request. The first bytes select the binary or the text reader, which gets an array of targets in
 * its own order. A reader walks three items in fixed order and fills the targets only once all
 * lengths agree. The fields point into the content, which must outlive them.
 */
#include "BankContent.h"

#include <cstdint>
#include <cstring>

namespace ulvex_crypto {

namespace {

// The 64-bit result keeps sums such as total + 9 from wrapping at 32 bits.
uint64_t Be32(const unsigned char* p) {
    return (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
}

bool Decimal10(const unsigned char* p, uint64_t* v) {
    *v = 0;
    for (int i = 0; i < 10; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        *v = *v * 10 + (p[i] - '0');
    }
    return true;
}

BankFormat Binary(const unsigned char* c, size_t length, BankField* fields[3]) {
    if (length < 9) return BankFormat::None;
    const uint64_t total = Be32(c + 5);
    if (total + 9 != length) return BankFormat::None;
    const unsigned char tags[3] = {0x21, 0x23, 0x22};
    BankField found[3];
    size_t at = 9;
    // Three 9-byte heads make 27; values of 5, 0 and 3 bytes give L = 35 and a content of 44
    // bytes.
    uint64_t sum = 27;
    for (int i = 0; i < 3; ++i) {
        // at never passes length, so the subtraction cannot wrap.
        if (length - at < 9 || c[at] != tags[i]) return BankFormat::None;
        const uint64_t len = Be32(c + at + 5);
        at += 9;
        // Comparing with the bytes left, before at moves, keeps the field inside the content and
        // makes the cast to size_t lossless.
        if (len > length - at) return BankFormat::None;
        found[i] = {c + at, static_cast<size_t>(len)};
        at += static_cast<size_t>(len);
        sum += len;
    }
    if (sum != total) return BankFormat::None;
    *fields[0] = found[0];
    *fields[2] = found[2];
    return BankFormat::Binary;
}

BankFormat Text(const unsigned char* c, size_t length, BankField* fields[3]) {
    uint64_t total = 0;
    if (length < 12 || !Decimal10(c + 2, &total) || total + 12 != length) return BankFormat::None;
    const char* tags[3] = {"21", "22", "23"};
    BankField found[3];
    size_t at = 12;
    // Three 12-character heads make 36.
    uint64_t sum = 36;
    for (int i = 0; i < 3; ++i) {
        uint64_t len = 0;
        if (length - at < 12 || std::memcmp(c + at, tags[i], 2) != 0 || !Decimal10(c + at + 2, &len))
            return BankFormat::None;
        at += 12;
        if (len > length - at) return BankFormat::None;
        found[i] = {c + at, static_cast<size_t>(len)};
        at += static_cast<size_t>(len);
        sum += len;
    }
    if (sum != total) return BankFormat::None;
    *fields[0] = found[0];
    *fields[1] = found[1];
    return BankFormat::Text;
}

}  // namespace

BankFormat ParseBankContent(const unsigned char* content, size_t length, BankField* text, BankField* second) {
    if (!content || length == 0) return BankFormat::None;
    BankField unused;
    if (content[0] == 0x11) {
        BankField* fields[3] = {text, &unused, second};
        return Binary(content, length, fields);
    }
    if (length >= 2 && content[0] == '1' && content[1] == '1') {
        // Here the second field is the middle item, while in the binary form it comes last.
        BankField* fields[3] = {text, second, &unused};
        return Text(content, length, fields);
    }
    return BankFormat::None;
}

bool CopyBankField(const BankField& field, unsigned char* out, int* outLength) {
    if (!out || !outLength || *outLength < 0 || static_cast<size_t>(*outLength) < field.length + 1) return false;
    if (field.length) std::memcpy(out, field.data, field.length);
    out[field.length] = 0;
    *outLength = static_cast<int>(field.length);
    return true;
}

}  // namespace ulvex_crypto
