// The bank's signed-content formats from outside.
#include <cstdint>
#include <vector>

#include "BankContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> content(data, data + size);
    ulvex_crypto::BankField text, second;
    // Unrecognised content ends the run here, so only fields from a successful parse are copied.
    if (ulvex_crypto::ParseBankContent(content.data(), size, &text, &second) == ulvex_crypto::BankFormat::None)
        return 0;
    // Tries no room, very little and plenty; len is reset before each copy because the call
    // receives it by pointer.
    for (int room : {0, 4, 1024}) {
        std::vector<unsigned char> out(static_cast<size_t>(room));
        int len = room;
        ulvex_crypto::CopyBankField(text, out.data(), &len);
        len = room;
        ulvex_crypto::CopyBankField(second, out.data(), &len);
    }
    return 0;
}
