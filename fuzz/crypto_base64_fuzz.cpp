// Base64 text from outside, alone and as a Base64 PKCS #7 message.
#include <cstdint>
#include <string>
#include <vector>

#include "OsslBase64.h"
#include "OsslCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    std::vector<char> text(data, data + size);
    std::vector<unsigned char> out(size * 3 / 4 + 3);  // the room the contract asks for
    int n = 0;
    Ossl_Base64Decode(text.data(), static_cast<int>(size), out.data(), &n);
    std::string z(text.begin(), text.end());
    unsigned char t[64], s[64];
    int tl = 63, sl = 63;
    Ossl_PKCS7_Verify(z.c_str(), t, &tl, s, &sl);
    return 0;
}
