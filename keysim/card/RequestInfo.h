// The key's reading of a PKCS #10 certification request: where its SubjectPublicKeyInfo lies, so
// that the key can fill a zero key in place at generation and check the key it attests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keysim {
namespace request {

// The SubjectPublicKeyInfo element within the bytes: its offset and length, tag and length included.
struct KeySpan {
    size_t at = 0;
    size_t length = 0;
};

// In a CertificationRequestInfo that fills der whole: SEQUENCE { INTEGER version, SEQUENCE name,
// SEQUENCE subjectPublicKeyInfo, [0] attributes }. False for anything else.
bool keyInInfo(const std::vector<uint8_t>& der, KeySpan& key);
// In a CertificationRequest that fills der whole: SEQUENCE { info as above, SEQUENCE algorithm,
// BIT STRING signature }; the span is counted from the start of der.
bool keyInRequest(const std::vector<uint8_t>& der, KeySpan& key);

}  // namespace request
}  // namespace keysim
