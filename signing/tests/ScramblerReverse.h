// The key-serial scrambler reversed, as whoever receives its text would: the key and the alphabet
// back to hex digits, the head's rotation and filler, the mask of seed and filler, the serial.
#pragma once
#include <cctype>
#include <string>

#include "platform/Settings.h"

struct Unscrambled {
    bool ok = false;
    size_t rotation = 0;
    std::string filler, serial;
};

// Reverses TheCode's text with the seed it was made with.
inline Unscrambled Reverse(const std::string& text, const std::string& seed) {
    const std::string key = ulvex::settings::get("SIGN_SCRAMBLER_KEY");
    const std::string alphabet = ulvex::settings::get("SIGN_SCRAMBLER_ALPHABET");
    Unscrambled u;
    if (text.size() % 2) return u;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const size_t hi = key.find(text[i]), lo = key.find(text[i + 1]);
        if (hi == std::string::npos || lo == std::string::npos) return u;
        bytes += static_cast<char>(std::stoi(std::string{alphabet[hi], alphabet[lo]}, nullptr, 16));
    }
    size_t at = 0;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at == 0 || at + 7 > bytes.size() || bytes[at] < 'A' || bytes[at] > 'Z') return u;
    u.rotation = std::stoul(bytes.substr(0, at));
    u.filler = bytes.substr(at + 1, 6);
    const std::string rotated = bytes.substr(at + 7);
    if (rotated.empty() || u.rotation >= rotated.size()) return u;
    const size_t n = rotated.size(), r = u.rotation;
    const std::string body = rotated.substr(n - r) + rotated.substr(0, n - r);
    std::string mask;
    for (size_t i = 0; i < seed.size(); ++i) {
        mask += seed[i];
        mask += u.filler[i % 6];
    }
    for (size_t j = 0; j < n; ++j) u.serial += static_cast<char>(body[j] ^ mask[j % mask.size()]);
    u.ok = true;
    return u;
}

