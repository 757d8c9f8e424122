// GMWritePKCS7's reading of one certificate item: the text unarmoured and broken into lines, its
// Base64 decoded into a buffer of the size the writer gives, and the decoded bytes searched for a
// certificate of a public key (the input's first bytes stand for the container's key).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CertItem.h"
#include "OsslBase64.h"
#include "OsslCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string item = CertItemBase64(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> decoded(item.size() + 1000);
    int decodedLength = 0;
    if (Ossl_Base64Decode(item.data(), static_cast<int>(item.size()), decoded.data(), &decodedLength) != 1 ||
        decodedLength <= 0)
        return 0;
    const size_t keyLength = size < 64 ? size : 64;
    unsigned char der[4096];
    unsigned derLength = sizeof der;
    Ossl_GetCertFromP7(decoded.data(), decodedLength, data, static_cast<int>(keyLength), der, &derLength);
    return 0;
}
