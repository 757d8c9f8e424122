/*
 * Finds where the public key lies in a DER certification request, or in its inner info alone,
 * without copying anything. element reads one tag and length within given bounds, and keyOfInfo
 * walks the fields by starting each at the end of the one before. Trailing bytes at any checked
 * level make the result false.
 */
#include "RequestInfo.h"

namespace keysim {
namespace request {

namespace {

// One DER element at b[at] within b[..end): its tag, and where its content starts and ends.
// Definite lengths only, in their shortest form.
struct Element {
    uint8_t tag = 0;
    size_t begin = 0, content = 0, end = 0;
};

bool element(const std::vector<uint8_t>& b, size_t at, size_t end, Element& e) {
    if (at + 2 > end) return false;
    e.tag = b[at];
    size_t i = at + 1, length = b[i++];
    if (length & 0x80) {
        const size_t n = length & 0x7F;
        // Up to three length bytes, without a leading zero: 82 01 0A gives 266. The bound is
        // tested before b[i] is read.
        if (n == 0 || n > 3 || i + n > end || b[i] == 0) return false;
        length = 0;
        for (size_t k = 0; k < n; ++k) length = length << 8 | b[i++];
        // 81 7F is refused because 127 fits the short form; 81 80 is the smallest long form.
        if (length < 0x80) return false;
    }
    // i is at most end here, so the subtraction cannot wrap.
    if (length > end - i) return false;
    e.begin = at;
    e.content = i;
    e.end = i + length;
    return true;
}

// The elements of a CertificationRequestInfo in order; the span is an offset into b.
bool keyOfInfo(const std::vector<uint8_t>& b, const Element& info, KeySpan& key) {
    if (info.tag != 0x30) return false;
    Element version, name, spki, attributes;
    if (!element(b, info.content, info.end, version) || version.tag != 0x02) return false;
    if (!element(b, version.end, info.end, name) || name.tag != 0x30) return false;
    if (!element(b, name.end, info.end, spki) || spki.tag != 0x30) return false;
    if (!element(b, spki.end, info.end, attributes) || attributes.tag != 0xA0 || attributes.end != info.end)
        return false;
    // The span starts at the tag, so it covers the whole element and not just its content.
    key.at = spki.begin;
    key.length = spki.end - spki.begin;
    return true;
}

}  // namespace

bool keyInInfo(const std::vector<uint8_t>& der, KeySpan& key) {
    Element info;
    return element(der, 0, der.size(), info) && info.end == der.size() && keyOfInfo(der, info, key);
}

// key may already be filled when a later field fails, so use it only after true. The signature is
// checked for tag and position, not verified.
bool keyInRequest(const std::vector<uint8_t>& der, KeySpan& key) {
    Element request, info, algorithm, signature;
    if (!element(der, 0, der.size(), request) || request.tag != 0x30 || request.end != der.size()) return false;
    if (!element(der, request.content, request.end, info) || !keyOfInfo(der, info, key)) return false;
    if (!element(der, info.end, request.end, algorithm) || algorithm.tag != 0x30) return false;
    return element(der, algorithm.end, request.end, signature) && signature.tag == 0x03 &&
           signature.end == request.end;
}

}  // namespace request
}  // namespace keysim
