// Certificates from outside: public keys, name text and the key match, with tight output room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OsslCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    std::vector<unsigned char> cert(data, data + size);  // exact size: reads past it are caught
    for (int room : {0, 1, 16, 256}) {
        std::vector<char> text(static_cast<size_t>(room) + 1);
        int len = room;
        Ossl_ParseCertDN(cert.data(), static_cast<int>(size), text.data(), &len);
        len = room;
        Ossl_ParseCertIssure(cert.data(), static_cast<int>(size), text.data(), &len);
        std::vector<unsigned char> bits(static_cast<size_t>(room) + 1);
        len = room;
        Ossl_GetCertPublicKeyBer(cert.data(), static_cast<unsigned>(size), bits.data(), &len);
    }
    // The modulus has no room argument; a certificate is at most as long as its input.
    std::vector<unsigned char> n(size + 1);
    int nl = 0;
    Ossl_GetCertPublicKeyN(cert.data(), static_cast<unsigned>(size), n.data(), &nl);
    std::vector<unsigned char> key(64, 0x5A), out(64);
    unsigned outLength = static_cast<unsigned>(out.size());
    Ossl_GetCertFromP7(cert.data(), static_cast<int>(size), key.data(), 64, out.data(), &outLength);
    return 0;
}
