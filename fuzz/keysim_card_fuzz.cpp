// Feeds the card a sequence of commands: each one a length byte and that many bytes. The first
// input byte picks a button policy and whether PINs are typed on the key, so that the consent and
// typed-PIN states are reached too; one-byte commands FC to FF drive the test hooks.
#include <cstddef>
#include <cstdint>

#include "Card.h"
#include "DeviceCa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    keysim::CardConfig config;
    config.bufferUnits = 2;
    config.pinOnKey = (data[0] & 0x04) != 0;
    static const auto ca = keysim::DeviceCa::generate();  // one CA for the run: its key is slow to make
    config.deviceCa = ca;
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
        if (apdu.size() == 1 && apdu[0] == 0xFD) card.typePin("12345678");
        if (apdu.size() == 1 && apdu[0] == 0xFC) card.setPinVerified(true);
    }
    return 0;
}
