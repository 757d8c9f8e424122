/*
 * Encodes the 31-byte command wrapper byte by byte and checks the 13-byte status wrapper that
 * answers it, keeping no state between calls.
 */
#include "BotWrappers.h"

#include <cstring>

namespace UlvexUsb {
namespace {

constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"

void putLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void BuildCbw(uint32_t tag, uint32_t length, bool toHost, uint8_t operation, uint8_t cbw[kCbwSize]) {
    std::memset(cbw, 0, kCbwSize);
    putLe32(cbw, kCbwSignature);
    putLe32(cbw + 4, tag);
    // Bytes 10 and 11 stay zero from the memset, so a length of 0x1234 is stored as 34 12 00 00.
    cbw[8] = static_cast<uint8_t>(length);
    cbw[9] = static_cast<uint8_t>(length >> 8);
    cbw[12] = toHost ? 0x80 : 0x00;
    cbw[13] = 0;  // LUN
    cbw[14] = 6;  // command-block length
    cbw[15] = operation;
}

bool CswPassed(const uint8_t* csw, int n) {
    // Tested first, so bytes beyond a short read are not examined.
    if (n != static_cast<int>(kCswSize)) return false;
    const uint32_t signature = csw[0] | (csw[1] << 8) | (csw[2] << 16) | (static_cast<uint32_t>(csw[3]) << 24);
    return signature == kCswSignature && csw[12] == 0;
}

}  // namespace UlvexUsb
