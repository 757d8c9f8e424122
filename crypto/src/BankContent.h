// The bank's signed-content formats inside the SignedData that PKCS7_verify_qelb checks.
#pragma once
#include <cstddef>

namespace ulvex_crypto {

struct BankField {
    const unsigned char* data = nullptr;
    size_t length = 0;
};

enum class BankFormat { None, Binary, Text };

// Binary: 0x11, 4 unchecked bytes, a 4-byte big-endian length L, then items 0x21 (signed text),
// 0x23 (unused), 0x22 (second field) with 9-byte heads; the content is L + 9 bytes and L is the
// three value lengths plus 27. Text: "11" and L in 10 decimal digits, then items "21", "22",
// "23" with 12-character heads; L + 12 bytes, L = values + 36. Never reads past length.
BankFormat ParseBankContent(const unsigned char* content, size_t length, BankField* text, BankField* second);

// Copies a field and a NUL into out when it fits the room (*outLength on input); stores the
// length. False when out or outLength is missing or the field does not fit.
bool CopyBankField(const BankField& field, unsigned char* out, int* outLength);

}  // namespace ulvex_crypto
