// Feeds the card a bank signature: byte 0 picks the display encoding and the button policy, then
// a two-byte length and the sign command's data after its key number (hash id, state, text), then
// further commands, each a length byte and that many bytes (glyph transfers, polls, resets).
#include <cstddef>
#include <cstdint>

#include "Card.h"

namespace {

const keysim::Bytes& fontImage() {
    static const keysim::Bytes image = [] {
        keysim::Bytes b(0xAE660 + 7 * 97 * 32);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 31);
        return b;
    }();
    return image;
}

uint16_t swOf(const keysim::Bytes& r) { return uint16_t(r[r.size() - 2] << 8 | r[r.size() - 1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    keysim::CardConfig config;
    config.bufferUnits = 4;
    keysim::Card card(config);
    card.setFontImage(fontImage());
    card.setPinVerified(true);
    if (swOf(card.transmit({0xE0, 0x46, 0x02, 0x01, 0x03, 0x00, 0x84, 0x06})) != 0x9000) __builtin_trap();
    card.transmit({0xF0, 0xFE, 0x00, 0x02, 0x01, uint8_t(data[0] & 1)});
    card.setButtonPolicy(static_cast<keysim::ButtonPolicy>((data[0] >> 1) % 4));

    size_t n = size_t(data[1]) << 8 | data[2];
    size_t pos = 3;
    if (n > size - pos) n = size - pos;
    keysim::Bytes sign{0xE0, 0x22, 0x41, 0xE6, 0x00, uint8_t((n + 1) >> 8), uint8_t(n + 1), 0x01};
    sign.insert(sign.end(), data + pos, data + pos + n);
    pos += n;
    if (card.transmit(sign).size() < 2) __builtin_trap();
    while (pos < size) {
        const size_t len = data[pos++];
        const size_t take = len < size - pos ? len : size - pos;
        const keysim::Bytes reply = card.transmit(keysim::Bytes(data + pos, data + pos + take));
        pos += take;
        if (reply.size() < 2) __builtin_trap();
    }
    return 0;
}
