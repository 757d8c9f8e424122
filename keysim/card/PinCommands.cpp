// The PIN and key-proof commands: every proof the host sends is checked here against the key's
// own secrets (PinSecrets) and counted (PinCounters).
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "CardCrypto.h"
#include "CardProfile.h"
#include "CardState.h"
#include "platform/Settings.h"

namespace keysim {
namespace cmd {

namespace {

// A secret that a waiting command keeps until the press; wiped when it ends.
struct Held {
    Bytes b;
    explicit Held(Bytes v) : b(std::move(v)) {}
    ~Held() { OPENSSL_cleanse(b.data(), b.size()); }
};
using HeldPtr = std::shared_ptr<Held>;

// Shared ownership lets a waiting callback be copied without copying the secret, and the bytes are
// wiped when the last owner goes away.
HeldPtr hold(Bytes b) { return std::make_shared<Held>(std::move(b)); }

// Overwrites the content but keeps the length, so the vector is not empty afterwards.
void wipe(Bytes& b) { OPENSSL_cleanse(b.data(), b.size()); }

// The length is compared first, so CRYPTO_memcmp reads n bytes of a only when they exist; the
// caller must have n readable bytes at b. The time taken does not show where the first difference
// lies.
bool same(const Bytes& a, const uint8_t* b, size_t n) { return a.size() == n && CRYPTO_memcmp(a.data(), b, n) == 0; }

// ECB without padding: the input must be a whole number of 8-byte blocks and the result is as long
// as the input, which callers rely on when they index fixed offsets in it.
Bytes des3(const Bytes& key16, const Bytes& in, bool encrypt) {
    Bytes out;
    if (!crypto::ecb("DES-EDE-ECB", key16, in, encrypt, false, out)) throw std::runtime_error("3DES");
    return out;
}

// Configuration flag bit 1 in A310 and PIN mode 2 in A311: the PIN is typed on the key.
bool typesPinOnKey(const CardState& s) {
    const Bytes& f = s.files.contents(profile::kFormatInfo);
    const Bytes& c = s.files.contents(profile::kConfig);
    // Bits 1 to 3 of byte 168 hold the mode: 0x04 gives 2, and so does 0x05, because bit 0 is
    // shifted out.
    return (f[10] & 0x02) != 0 && ((c[168] >> 1) & 0x07) == 2;
}

uint16_t unlockMode(const CardState& s) { return s.files.contents(profile::kFormatInfo)[15]; }

// The MAC of the unlock-key commands: 3DES-CBC (zero IV) of the command's first bytes and 0x80,
// the challenge XORed into the first 8 bytes when the unlock-key mode is not 0; 4 bytes at `at`.
bool unlockMacRight(const CardState& s, const Bytes& head, const Bytes& chal, const uint8_t* mac) {
    Bytes m = head;
    // No padding is added, so head and this byte must fill whole blocks: 7 header bytes, 24 data
    // bytes and 0x80 make 32 for unlockKeyWrite, and 7 + 16 + 1 makes 24 for unlock.
    m.push_back(0x80);
    if (unlockMode(s) != 0)
        for (size_t i = 0; i < 8; ++i) m[i] ^= chal[i];
    Bytes out;
    if (!crypto::cbc("DES-EDE-CBC", s.secrets.unlockKey(), m, true, false, out)) return false;
    // The MAC is the first half of the last cipher block, which depends on all blocks before it.
    return CRYPTO_memcmp(out.data() + out.size() - 8, mac, 4) == 0;
}

// Rebuilds the header in its extended-length form. The length counts all the data, MAC included,
// though only the first dataBytes are appended: 28 data bytes give 00 00 1C followed by 24 of
// them. dataBytes must not exceed the data size.
Bytes headerOf(const Apdu& a, size_t dataBytes) {
    Bytes h = {a.cla, a.ins, a.p1, a.p2, 0x00, uint8_t(a.data.size() >> 8), uint8_t(a.data.size())};
    h.insert(h.end(), a.data.begin(), a.data.begin() + long(dataBytes));
    return h;
}

// Judges both cryptograms at once but leaves counting and storing to the button callback, so the
// immediate reply is the same whether or not the proof was right.
Reply userPinChange(CardState& s, const Apdu& a) {
    if (a.data.size() != 80) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(16);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    if (s.pins.blocked(PinCounters::User)) return status(sw::kPinBlocked);
    // C1 under the old PIN's hash: challenge || k || k[0..7]; C2 under k: h2 || SHA-1(h2).
    Bytes c1 = des3(s.secrets.userHash(), Bytes(a.data.begin(), a.data.begin() + 40), false);
    // The challenge ties the proof to this exchange, and the repeat of k's first 8 bytes at offset
    // 32 shows that k was decrypted intact; 16 + 16 + 8 fills the 40 bytes.
    const bool oldRight = same(chal, c1.data(), 16) && CRYPTO_memcmp(c1.data() + 16, c1.data() + 32, 8) == 0;
    bool formRight = false;
    Bytes h16;
    if (oldRight) {
        const Bytes k(c1.begin() + 16, c1.begin() + 32);
        Bytes c2 = des3(k, Bytes(a.data.begin() + 40, a.data.end()), false);
        const Bytes h2(c2.begin(), c2.begin() + 20);
        const Bytes check = crypto::digest("SHA1", h2);
        formRight = same(check, c2.data() + 20, 20);
        // PinSecrets keeps 16-byte hashes, so the last 4 of the 20 bytes serve only for the check
        // above.
        h16.assign(h2.begin(), h2.begin() + 16);
        wipe(c2);
    }
    wipe(c1);
    HeldPtr next = hold(std::move(h16));
    // The callback holds s by reference, so the card state must outlive the wait. With a wrong old
    // PIN next is empty, and the first return keeps it from being stored. A bad second cryptogram
    // after a right old PIN is not counted as a wrong proof.
    s.askButton([&s, oldRight, formRight, next]() -> uint16_t {
        if (!oldRight) return s.wrongProof(PinCounters::User);
        if (!formRight) return sw::kWrongData;
        s.storeUserHash(next->b);
        return sw::kOk;
    });
    return status(sw::kWaitingForButton);
}

Reply soKeyChange(CardState& s, const Apdu& a) {
    if (a.data.size() != 0x1C) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(4);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    if (s.pins.blocked(PinCounters::SecurityOfficer)) return status(sw::kPinBlocked);
    // The MAC covers 5 header bytes, the first 4 XORed with the challenge, then 24 data bytes and
    // 80 00 00: 5 + 24 + 3 = 32, whole blocks. The challenge keeps a recorded command from
    // matching a different one.
    Bytes m = {uint8_t(0x84 ^ chal[0]), uint8_t(0xD4 ^ chal[1]), uint8_t(0x01 ^ chal[2]), uint8_t(0x01 ^ chal[3]), 0x1C};
    m.insert(m.end(), a.data.begin(), a.data.begin() + 24);
    m.insert(m.end(), {0x80, 0x00, 0x00});
    const Bytes mac = crypto::retailMac(s.secrets.soKey(), m);
    if (CRYPTO_memcmp(mac.data(), a.data.data() + 24, 4) != 0) return status(s.wrongProof(PinCounters::SecurityOfficer));
    Bytes b = des3(s.secrets.soKey(), Bytes(a.data.begin(), a.data.begin() + 24), false);
    static const uint8_t tail[7] = {0x80, 0, 0, 0, 0, 0, 0};
    // The 24 plaintext bytes are 0x10, the new key at 1 to 16, then 0x80 and six zeros. A bad
    // layout under a right MAC is refused without counting a try.
    if (b[0] != 0x10 || std::memcmp(b.data() + 17, tail, 7) != 0) {
        wipe(b);
        return status(sw::kWrongData);
    }
    const Bytes key(b.begin() + 1, b.begin() + 17);
    wipe(b);
    HeldPtr k = hold(key);
    // The new key is kept before the counter is reset, so if saving throws, the old key and its
    // counter both stay as they were.
    s.secrets.setSoKey(k->b);
    s.pins.right(PinCounters::SecurityOfficer);
    return status(sw::kOk);
}

Reply unlockKeyWrite(CardState& s, const Apdu& a) {
    if (a.data.size() != 28 || !a.extended) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(8);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    if (!unlockMacRight(s, headerOf(a, 24), chal, a.data.data() + 24)) return status(sw::kSecurityNotSatisfied);
    Bytes d;
    // Removing 6 bytes of padding from the 24 leaves 18: a 16-byte key and a 2-byte CRC. Any other
    // size is refused, which keeps the fixed offsets below in range.
    if (!crypto::cbc("DES-EDE-CBC", s.secrets.unlockKey(), Bytes(a.data.begin(), a.data.begin() + 24), false, true, d) ||
        d.size() != 18)
        return status(sw::kWrongData);
    HeldPtr key = hold(Bytes(d.begin(), d.begin() + 16));
    // The first half of the key travels XORed with the challenge and the CRC is taken over the
    // plain key, so unmasking has to come first. The CRC is stored high byte first: 0x1234 arrives
    // as 12 34.
    for (size_t i = 0; i < 8; ++i) key->b[i] ^= chal[i];
    const uint16_t crc = crypto::crc16Arc(key->b);
    const bool right = d[16] == uint8_t(crc >> 8) && d[17] == uint8_t(crc);
    wipe(d);
    if (!right) return status(sw::kWrongData);
    s.secrets.setUnlockKey(key->b);
    return status(sw::kOk);
}

Reply unlock(CardState& s, const Apdu& a) {
    if (a.data.size() != 20 || !a.extended) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(8);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    if (!unlockMacRight(s, headerOf(a, 16), chal, a.data.data() + 16)) return status(sw::kSecurityNotSatisfied);
    Bytes d;
    if (!crypto::cbc("DES-EDE-CBC", s.secrets.unlockKey(), Bytes(a.data.begin(), a.data.begin() + 16), false, true, d) ||
        d.size() != 10)
        return status(sw::kWrongData);
    // The 10 decrypted bytes must be eight 0x30 masked with the challenge, then the CRC of the
    // unmasked eight. Where the challenge byte is 0x5A, for example, the plaintext byte must be
    // 0x6A.
    const Bytes zeros(8, 0x30);
    const uint16_t crc = crypto::crc16Arc(zeros);
    for (size_t i = 0; i < 8; ++i)
        if (uint8_t(d[i] ^ chal[i]) != 0x30) return status(sw::kWrongData);
    if (d[8] != uint8_t(crc >> 8) || d[9] != uint8_t(crc)) return status(sw::kWrongData);
    // The user PIN becomes eight '0' characters, hashed with the serial and stored at once,
    // without a button press.
    HeldPtr h = hold(s.secrets.hashPin(Bytes(8, '0'), true));
    s.storeUserHash(h->b);
    return status(sw::kOk);
}

}  // namespace

Reply verify(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00) return status(sw::kWrongP1P2);
    if (a.p2 > 0x01) return status(sw::kReferenceNotFound);
    if (a.data.size() != 16) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(16);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    if (a.p2 == 0x01) {
        if (s.pins.blocked(PinCounters::SecurityOfficer)) return status(sw::kPinBlocked);
        Bytes expect = des3(s.secrets.soKey(), chal, true);
        const bool right = same(expect, a.data.data(), 16);
        wipe(expect);
        if (!right) return status(s.wrongProof(PinCounters::SecurityOfficer));
        s.pins.right(PinCounters::SecurityOfficer);
        // This flag lets initialise set a PIN and makes pinOnKey take the next typed PIN as a
        // first PIN.
        s.key1Proved = true;
        return status(sw::kOk);
    }
    if (s.pins.blocked(PinCounters::User)) return status(sw::kPinBlocked);
    // Cleared before the answer is judged, so a wrong proof, or a press that does not come, does
    // not leave an earlier success standing.
    s.pinVerified = false;
    Bytes expect = des3(s.secrets.userHash(), chal, true);
    const bool right = same(expect, a.data.data(), 16);
    wipe(expect);
    s.askButton([&s, right]() -> uint16_t {
        if (!right) return s.wrongProof(PinCounters::User);
        s.pins.right(PinCounters::User);
        s.pinVerified = true;
        return sw::kOk;
    });
    return status(sw::kWaitingForButton);
}

Reply securedChange(CardState& s, const Apdu& a) {
    const uint16_t p = uint16_t(a.p1 << 8 | a.p2);
    switch (p) {
    case 0x1100: return userPinChange(s, a);
    case 0x0101: return soKeyChange(s, a);
    case 0x1101: return unlockKeyWrite(s, a);
    case 0x1000: return unlock(s, a);
    default: return status(sw::kWrongP1P2);
    }
}

Reply setPin(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
    if (a.data.empty()) {
        // 84 24 00 00 00: the change after the old and new PIN were typed on the key.
        if (!typesPinOnKey(s) || !s.typed.firstTaken || s.typed.asFirstPin || !s.typed.secondTaken)
            return status(sw::kConditionsNotSatisfied);
        // The old PIN was already checked in pinOnKey, so no proof is judged here. Hashing before
        // the clear means the callback needs nothing from typed.
        HeldPtr h = hold(s.secrets.hashPin(s.typed.second, true));
        s.typed.clear();
        s.askButton([&s, h]() -> uint16_t {
            s.storeUserHash(h->b);
            return sw::kOk;
        });
        return status(sw::kWaitingForButton);
    }
    EVP_PKEY* transport = s.transportKey.pair();
    // An RSA cryptogram is as long as the modulus: 256 bytes for a 2048-bit key.
    if (a.data.size() != size_t(EVP_PKEY_get_size(transport))) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(8);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    Bytes block;
    if (!crypto::rsaDecryptPkcs1(transport, a.data, block)) return status(sw::kWrongData);
    // old PIN || 00 || new PIN || challenge
    size_t zero = 0;
    while (zero < block.size() && block[zero] != 0) ++zero;
    // The first zero byte ends the old PIN, and at least one new PIN byte must stand between it
    // and the challenge. "1234", 00, "567890" and 8 challenge bytes make 19: zero is 4, and 5 < 11
    // holds. Without a zero byte, zero equals the size and the test fails. Testing the size first
    // keeps size() - 8 from wrapping.
    const bool form = block.size() >= 8 && same(chal, block.data() + block.size() - 8, 8) && zero + 1 < block.size() - 8;
    if (!form) {
        wipe(block);
        return status(sw::kWrongData);
    }
    if (s.pins.blocked(PinCounters::User)) {
        wipe(block);
        return status(sw::kPinBlocked);
    }
    Bytes oldPin(block.begin(), block.begin() + long(zero));
    Bytes newPin(block.begin() + long(zero) + 1, block.end() - 8);
    wipe(block);
    // While the first PIN is not set, the stored hash was made without the serial, so the old PIN
    // must be hashed the same way to match. The new one takes the serial in either case.
    Bytes oldHash = s.secrets.hashPin(oldPin, !s.firstPinNotSet());
    const bool right = CRYPTO_memcmp(oldHash.data(), s.secrets.userHash().data(), 16) == 0;
    HeldPtr next = hold(s.secrets.hashPin(newPin, true));
    wipe(oldPin);
    wipe(newPin);
    wipe(oldHash);
    s.askButton([&s, right, next]() -> uint16_t {
        if (!right) return s.wrongProof(PinCounters::User);
        s.storeUserHash(next->b);
        return sw::kOk;
    });
    return status(sw::kWaitingForButton);
}

Reply unblock(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
    if (a.data.size() != 20) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(8);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    if (s.pins.blocked(PinCounters::SecurityOfficer)) return status(sw::kPinBlocked);
    Bytes expect = des3(s.secrets.soKey(), chal, true);
    // The first 4 data bytes are the proof, the start of the encrypted challenge; the other 16
    // carry the masked PIN.
    const bool right = CRYPTO_memcmp(expect.data(), a.data.data(), 4) == 0;
    wipe(expect);
    if (!right) return status(s.wrongProof(PinCounters::SecurityOfficer));
    const Bytes mask = ulvex::settings::getBytes("TOKEN_UNBLOCK_MASK");
    if (mask.size() != 16) throw std::runtime_error("TOKEN_UNBLOCK_MASK must be 16 bytes");
    Bytes pin(a.data.begin() + 4, a.data.end());
    // The 8 challenge bytes are used twice across the 16-byte field. What remains is the PIN
    // filled up with 0xFF: a 6-character PIN has ten of them, which the next loop strips. A field
    // of nothing but 0xFF is refused below, before the counter or the hash changes.
    for (size_t i = 0; i < 16; ++i) pin[i] ^= uint8_t(chal[i % 8] ^ mask[i]);
    while (!pin.empty() && pin.back() == 0xFF) pin.pop_back();
    if (pin.empty()) return status(sw::kWrongData);
    HeldPtr h = hold(s.secrets.hashPin(pin, true));
    wipe(pin);
    s.pins.right(PinCounters::SecurityOfficer);
    s.storeUserHash(h->b);
    return status(sw::kOk);
}

Reply initialise(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
    if (a.data.empty()) {
        // E0 F0 00 00 00: the first PIN was typed on the key after EB 1E 01.
        if (!typesPinOnKey(s)) return status(sw::kConditionsNotSatisfied);
        if (!s.key1Proved) return status(sw::kSecurityNotSatisfied);
        // A PIN typed to be checked as the old one has asFirstPin false and cannot be stored
        // through this path.
        if (!s.typed.firstTaken || !s.typed.asFirstPin) return status(sw::kConditionsNotSatisfied);
        HeldPtr h = hold(s.secrets.hashPin(s.typed.first, true));
        s.typed.clear();
        s.askButton([&s, h]() -> uint16_t {
            s.storeUserHash(h->b);
            return sw::kOk;
        });
        return status(sw::kWaitingForButton);
    }
    if (!s.key1Proved) return status(sw::kSecurityNotSatisfied);
    EVP_PKEY* transport = s.transportKey.pair();
    if (a.data.size() != size_t(EVP_PKEY_get_size(transport))) return status(sw::kWrongLength);
    Bytes chal = s.takeChallenge(8);
    if (chal.empty()) return status(sw::kConditionsNotSatisfied);
    Bytes block;
    if (!crypto::rsaDecryptPkcs1(transport, a.data, block)) return status(sw::kWrongData);
    // h[0..15] || CRC-16/ARC(h[0..15]) big-endian || challenge
    HeldPtr h = hold(block.size() == 26 ? Bytes(block.begin(), block.begin() + 16) : Bytes());
    bool form = block.size() == 26 && same(chal, block.data() + 18, 8);
    if (form) {
        const uint16_t crc = crypto::crc16Arc(h->b);
        form = block[16] == uint8_t(crc >> 8) && block[17] == uint8_t(crc);
    }
    wipe(block);
    if (!form) return status(sw::kWrongData);
    s.askButton([&s, h]() -> uint16_t {
        s.storeUserHash(h->b);
        return sw::kOk;
    });
    return status(sw::kWaitingForButton);
}

Reply pinOnKey(CardState& s, const Apdu& a) {
    if (a.p2 != 0xE8 || (a.p1 != 0x01 && a.p1 != 0x02)) return status(sw::kWrongP1P2);
    if (!a.data.empty() || a.extended) return status(sw::kWrongLength);
    if (!typesPinOnKey(s)) return status(sw::kConditionsNotSatisfied);
    if (a.p1 == 0x01) {
        // Starting over drops what an earlier sequence left, so the old and new PIN come from the
        // same run.
        s.typed.clear();
        // After the administrator proof the PIN typed now is a first PIN; otherwise it is checked.
        s.typed.asFirstPin = s.key1Proved;
        if (!s.typed.asFirstPin) {
            if (s.pins.blocked(PinCounters::User)) return status(sw::kPinBlocked);
            s.pinVerified = false;
        }
        // typePin refuses a PIN while no stage is set, and uses the stage to choose the slot it
        // fills.
        s.typed.waiting = TypedPin::Stage::Old;
        s.consent.ask(
            [&s]() -> uint16_t {
                s.typed.firstTaken = true;
                if (s.typed.asFirstPin) return sw::kOk;
                Bytes h = s.secrets.hashPin(s.typed.first, !s.firstPinNotSet());
                const bool right = CRYPTO_memcmp(h.data(), s.secrets.userHash().data(), 16) == 0;
                wipe(h);
                if (!right) {
                    // The P1 = 02 step looks at firstTaken and asFirstPin, not at pinVerified, so
                    // typed must be cleared here for a wrong old PIN to end the sequence.
                    s.typed.clear();
                    return s.wrongProof(PinCounters::User);
                }
                s.pins.right(PinCounters::User);
                s.pinVerified = true;
                return sw::kOk;
            },
            ButtonPolicy::Manual);
        return status(sw::kWaitingForButton);
    }
    if (!s.typed.firstTaken || s.typed.asFirstPin) return status(sw::kConditionsNotSatisfied);
    s.typed.waiting = TypedPin::Stage::New;
    s.consent.ask(
        [&s]() -> uint16_t {
            // Records only that the new PIN is there; setPin with empty data hashes and stores it.
            s.typed.secondTaken = true;
            return sw::kOk;
        },
        ButtonPolicy::Manual);
    return status(sw::kWaitingForButton);
}

// Stands for the typing itself: it fills the slot of the waiting stage, then presses and returns
// the status that poll gives. The slot must be filled before the press, because the callback from
// pinOnKey reads typed.first.
uint16_t typePin(CardState& s, const Bytes& pin) {
    if (s.typed.waiting == TypedPin::Stage::None || !s.consent.waiting()) return sw::kConditionsNotSatisfied;
    Bytes& slot = s.typed.waiting == TypedPin::Stage::Old ? s.typed.first : s.typed.second;
    wipe(slot);
    slot = pin;
    // Resetting the stage allows one PIN for each request; another call is refused until pinOnKey
    // sets a stage again.
    s.typed.waiting = TypedPin::Stage::None;
    s.consent.press();
    return s.consent.poll();
}

}  // namespace cmd
}  // namespace keysim
