/*
 * Turns a serial into printable text that normally differs from call to call, even with the same
 * seed. TheCode XORs the serial with a mask woven from the seed and six random characters, rotates
 * the result and puts the rotation, a random letter and those six characters in front. The hex
 * digits of the whole are then substituted through the two settings. Draw supplies the randomness,
 * and a failed check returns -1 with a message written by Say.
 */
#include "PVJALGEncrypt.h"

#include <openssl/rand.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/Settings.h"

namespace PVJALGEncrypt {
namespace {

constexpr size_t kFillerLength = 6;
constexpr size_t kTableLength = 16;

void Say(char* message, size_t capacity, const char* format, ...) {
    if (!message || capacity == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, capacity, format, args);
    va_end(args);
}

// A uniform draw in [0, n) from the system's generator; false when it has none.
bool Draw(size_t n, size_t* value) {
    // The largest multiple of n that UINT32_MAX holds. Draws at or above it are repeated, because
    // r % n would otherwise favour the small results; for n = 26 the limit is 4294967274. n must
    // not be 0.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % static_cast<uint32_t>(n);
    for (;;) {
        uint32_t r = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) return false;
        if (r < limit) {
            *value = r % n;
            return true;
        }
    }
}

}  // namespace

int TheCode(const char* seed, const char* serial, char* out, size_t outCapacity, char* message,
            size_t messageCapacity) {
    const size_t seedLength = seed ? std::strlen(seed) : 0, serialLength = serial ? std::strlen(serial) : 0;
    if (seedLength == 0) {
        Say(message, messageCapacity, "加密戳长度不合法[%d]", static_cast<int>(seedLength));
        return -1;
    }
    if (serialLength == 0) {
        Say(message, messageCapacity, "明文长度不合法[%d]", static_cast<int>(serialLength));
        return -1;
    }
    const std::string key = ulvex::settings::get("SIGN_SCRAMBLER_KEY");
    const std::string alphabet = ulvex::settings::get("SIGN_SCRAMBLER_ALPHABET");
    if (key.size() != kTableLength || alphabet.size() != kTableLength) {
        Say(message, messageCapacity, "scrambler key or alphabet is not 16 characters");
        return -1;
    }
    try {
        std::string filler(kFillerLength, '\0');
        size_t draw = 0;
        size_t rotation = 0, letter = 0;
        bool drawn = Draw(serialLength, &rotation) && Draw(26, &letter);
        for (char& c : filler) {
            // Once a draw fails, the short circuit stops further ones and draw keeps an index
            // below 16, so key[draw] stays in range until the check after the loop.
            drawn = drawn && Draw(kTableLength, &draw);
            c = key[draw];
        }
        if (!drawn) {
            Say(message, messageCapacity, "random generator failed");
            return -1;
        }
        std::string mask;
        mask.reserve(2 * seedLength);
        for (size_t i = 0; i < seedLength; ++i) {
            mask += seed[i];
            mask += filler[i % kFillerLength];
        }
        std::string body(serialLength, '\0');
        // The seed is not empty here, so the modulo never divides by 0. Seed "AB" gives the mask
        // A, filler[0], B, filler[1], and serial byte 4 starts again at A.
        for (size_t j = 0; j < serialLength; ++j) body[j] = static_cast<char>(serial[j] ^ mask[j % mask.size()]);

        // The letter marks where the decimal digits of the rotation end. The filler travels along
        // because the mask cannot be rebuilt without it.
        std::string text = std::to_string(rotation) + static_cast<char>('A' + letter) + filler;
        // Rotates to the left: with rotation 3, bytes 3 to 15 of a 16-byte body come first, then
        // bytes 0 to 2.
        text += body.substr(rotation) + body.substr(0, rotation);

        std::string scrambled;
        scrambled.reserve(2 * text.size());
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned char byte : text) {
            for (char digit : {kHex[byte >> 4], kHex[byte & 0x0F]}) {
                const size_t at = alphabet.find(digit);
                if (at == std::string::npos) {
                    Say(message, messageCapacity, "不支持该待加密符[%c]", digit);
                    return -1;
                }
                scrambled += key[at];
            }
        }
        // A 16-character serial with rotation 5 makes 1 + 1 + 6 + 16 = 24 bytes, so 48 characters,
        // and needs a capacity of 49 for the NUL.
        if (!out || scrambled.size() >= outCapacity) {
            Say(message, messageCapacity, "存放密文的空间不足。密文长度[%d]", static_cast<int>(scrambled.size()));
            return -1;
        }
        std::memcpy(out, scrambled.c_str(), scrambled.size() + 1);
        return 0;
    } catch (const std::bad_alloc&) {
        Say(message, messageCapacity, "work buffer could not be allocated");
        return -1;
    }
}

}  // namespace PVJALGEncrypt
