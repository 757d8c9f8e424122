/*
 * Ties the card's parts together and holds the steps that touch several of them, so that command
 * handlers need not repeat them. A proof consumes the challenge through takeChallenge(), a failed
 * one goes through wrongProof(), and a new user PIN goes through storeUserHash(), which updates
 * the secrets, the counter and file A311 together.
 */
#include "CardState.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "CardProfile.h"
#include "platform/Settings.h"

namespace keysim {

namespace {

CardConfig validated(CardConfig c) {
    if (c.bufferUnits < 2 || c.bufferUnits > 0x7F)
        throw std::invalid_argument("buffer size must be 2 to 127 units of 128 bytes");
    c.sessionKeyType = c.sessionKeyType ? 1 : 0;
    return c;
}

uint8_t pinTries() {
    // The upper limit is 15 because wrongProof() reports the tries left in the last hex digit of
    // 63Cn.
    const long long n = ulvex::settings::getInt("KEYSIM_PIN_TRIES");
    if (n < 1 || n > 15) throw std::invalid_argument("KEYSIM_PIN_TRIES must be 1 to 15");
    return uint8_t(n);
}

Bytes serial10(const CardConfig& c) {
    const Bytes s = profile::serial16(c);
    return Bytes(s.begin(), s.begin() + 10);
}

}  // namespace

void TypedPin::clear() {
    // The buffers are wiped before the assignment below, which drops their contents and also
    // resets the stage and the flags.
    OPENSSL_cleanse(first.data(), first.size());
    OPENSSL_cleanse(second.data(), second.size());
    *this = TypedPin();
}

// Members are built in declaration order: a bad configuration throws before the store is opened,
// and firstPinNotSet() needs the files to be loaded already.
CardState::CardState(CardConfig c)
    : config(validated(std::move(c))),
      store(config.stateDir),
      files(config, store),
      pins(store, pinTries()),
      secrets(store, serial10(config), !firstPinNotSet()) {}

CardState::~CardState() {
    typed.clear();
    OPENSSL_cleanse(challenge.data(), challenge.size());
}

Bytes CardState::takeChallenge(size_t n) {
    Bytes c;
    // The swap comes before the length check, so a challenge of the wrong length is used up too.
    c.swap(challenge);
    if (c.size() != n) c.clear();
    return c;
}

bool CardState::firstPinNotSet() const {
    const Bytes& f = files.contents(profile::kConfig);
    const uint32_t word = uint32_t(f[100]) | uint32_t(f[101]) << 8 | uint32_t(f[102]) << 16 | uint32_t(f[103]) << 24;
    return (word & profile::kFirstPinNotSet) != 0;
}

void CardState::storeUserHash(const Bytes& h16) {
    secrets.setUserHash(h16);
    pins.right(PinCounters::User);
    if (firstPinNotSet()) {
        Bytes word(files.contents(profile::kConfig).begin() + 100, files.contents(profile::kConfig).begin() + 104);
        // 0x80000 >> 16 is 0x08, so only bit 3 of byte 102 changes and the other flags are written
        // back as they were.
        word[2] &= uint8_t(~(profile::kFirstPinNotSet >> 16));
        files.write(profile::kConfig, 100, word);
    }
}

void CardState::ensureDeviceIdentity() {
    if (device.made()) return;
    const Bytes s = profile::serial16(config);
    Bytes file = device.make(std::string(s.begin(), s.end()));
    // Padding to the full 4096 bytes makes the write replace the whole file, with zeros after the
    // certificates.
    file.resize(profile::fileSize(profile::kCertificates), 0);
    files.write(profile::kCertificates, 0, file);
}

uint16_t CardState::wrongProof(PinCounters::Pin pin) {
    pins.wrong(pin);
    if (pin == PinCounters::User) pinVerified = false;
    else key1Proved = false;
    return pins.blocked(pin) ? sw::kPinBlocked : uint16_t(sw::kWrongPinBase | pins.triesLeft(pin));
}

}  // namespace keysim
