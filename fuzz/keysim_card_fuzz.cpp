// Feeds the card a sequence of commands: each one a length byte and that many bytes. The first
// input byte picks a button policy, so that the consent states are reached too.
#include <cstddef>
#include <cstdint>

#include "Card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    keysim::CardConfig config;
    config.bufferUnits = 2;
    keysim::Card card(config);
    card.setButtonPolicy(static_cast<keysim::ButtonPolicy>(data[0] % 4));
    size_t pos = 1;
    while (pos < size) {
        const size_t n = data[pos++];
        const size_t take = n < size - pos ? n : size - pos;
        keysim::Bytes apdu(data + pos, data + pos + take);
        pos += take;
        const keysim::Bytes reply = card.transmit(apdu);
        if (reply.size() < 2) __builtin_trap();  // every reply ends in a status word
        if (apdu.size() == 1 && apdu[0] == 0xFF) card.askForButton();
        if (apdu.size() == 1 && apdu[0] == 0xFE) card.endSession();
    }
    return 0;
}
