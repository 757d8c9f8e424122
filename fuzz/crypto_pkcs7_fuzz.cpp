// PKCS #7 messages from outside: the bank-format verification and the certificate search.
#include <cstdint>
#include <vector>

#include "OsslCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    std::vector<unsigned char> der(data, data + size);
    // Each pass offers a different output room. The buffers hold one byte more than the stated
    // room, so even at room 0 they are not empty.
    for (int room : {0, 8, 4096}) {
        std::vector<unsigned char> text(static_cast<size_t>(room) + 1), second(static_cast<size_t>(room) + 1);
        int tl = room, sl = room;
        P7_verify(der.data(), static_cast<unsigned>(size), text.data(), &tl, second.data(), &sl);
    }
    // The same input then goes through the certificate search with a fixed 128-byte key and 32
    // bytes of output.
    std::vector<unsigned char> key(128, 0xA5), out(32);
    unsigned outLength = static_cast<unsigned>(out.size());
    Ossl_GetCertFromP7(der.data(), static_cast<int>(size), key.data(), 128, out.data(), &outLength);
    return 0;
}
