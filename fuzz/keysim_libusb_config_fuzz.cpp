// Parses arbitrary bytes as a configuration descriptor and walks every array the result points to.
#include <cstddef>
#include <cstdint>

#include "ConfigParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    libusb_config_descriptor* c = standin::parseConfig(data, size);
    if (!c) return 0;
    // Volatile keeps the compiler from dropping the reads below, so a bad pointer or count shows
    // up under a memory checker.
    volatile unsigned sum = 0;
    for (int e = 0; e < c->extra_length; ++e) sum += c->extra[e];
    // Descends from interface to alternate setting to endpoint, reading the extra bytes at each
    // level up to that level's own length.
    for (int i = 0; i < c->bNumInterfaces; ++i) {
        const libusb_interface& itf = c->interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            for (int e = 0; e < alt.extra_length; ++e) sum += alt.extra[e];
            for (int p = 0; p < alt.bNumEndpoints; ++p) {
                sum += alt.endpoint[p].bEndpointAddress;
                for (int e = 0; e < alt.endpoint[p].extra_length; ++e) sum += alt.endpoint[p].extra[e];
            }
        }
    }
    (void)sum;
    // Freed only after the walk, since every array visited is reached through c.
    standin::freeConfig(c);
    return 0;
}
