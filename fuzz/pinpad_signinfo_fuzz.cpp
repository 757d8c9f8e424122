// Arbitrary signature-information documents through the rows reader. The first byte picks the
// encoding and whether rows are built; the next up to 32 bytes (to the first zero) are the
// highlight text; the rest is the document, in a buffer of its exact size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConfirmFlows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    size_t h = 0;
    while (h < size && h < 32 && data[h] != 0) h++;
    const std::string highlight(reinterpret_cast<const char*>(data), h);
    if (h < size) h++;
    std::vector<unsigned char> doc(data + h, data + size);
    std::vector<CSPInfo> rows;
    pinpad::GetCSPShowData(mode & 1, doc.empty() ? nullptr : doc.data(), static_cast<uint32_t>(doc.size()),
                           (mode & 2) ? highlight.c_str() : nullptr, mode & 4, (mode & 8) ? &rows : nullptr);
    return 0;
}
