// DER from outside: DigestInfo and RSAPublicKey.
#include <cstdint>
#include <vector>

#include "OsslDigest.h"
#include "OsslRsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<unsigned char> der(data, data + size);
    unsigned char digest[64];
    unsigned dl = 0;
    Ossl_DigestDecode(nullptr, digest, &dl, der.data(), static_cast<unsigned>(size));
    // Modulus and exponent have no room argument; neither is longer than the input.
    std::vector<unsigned char> n(size + 1), e(size + 1);
    int nl = 0, el = 0;
    Ossl_RsaPublic_d2i(der.data(), static_cast<unsigned>(size), n.data(), &nl, e.data(), &el);
    return 0;
}
