// GMWritePKCS7's reading of the bank's certificate text: split into its one or two items at "||"
// (a second "||" is refused), each item unarmoured and broken into lines, its Base64 decoded into a
// buffer of the size the writer gives, and the decoded bytes searched for a certificate of a public
// key (the input's first bytes stand for the container's key).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CertItem.h"
#include "GMUsbKeyCommonEx.h"
#include "OsslBase64.h"
#include "OsslCert.h"

namespace {

void ReadItem(const std::string& text, const uint8_t* key, size_t keyLength) {
    const std::string item = CertItemBase64(text.data(), text.size());
    std::vector<unsigned char> decoded(item.size() + 1000);
    int decodedLength = 0;
    if (Ossl_Base64Decode(item.data(), static_cast<int>(item.size()), decoded.data(), &decodedLength) != 1 ||
        decodedLength <= 0)
        return;
    unsigned char der[4096];
    unsigned derLength = sizeof der;
    Ossl_GetCertFromP7(decoded.data(), decodedLength, key, static_cast<int>(keyLength), der, &derLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The page's text reaches the writer as a C string.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string first, second;
    const int count = CGMUsbKeyCommonEx::X_P10_ParseCount(text.c_str(), first, second);
    if (count == 2 && second.find("||") != std::string::npos) return 0;
    const size_t keyLength = size < 64 ? size : 64;
    ReadItem(first, data, keyLength);
    if (count == 2) ReadItem(second, data, keyLength);
    return 0;
}
