// Device information and configuration: the records of F0 F8, the signing mode, the display's
// language and encoding, the font-version record and the key's own block cipher (00 8A).
#include <openssl/crypto.h>

#include "CardCrypto.h"
#include "CardProfile.h"
#include "CardState.h"

namespace keysim {
namespace cmd {

Reply deviceInformation(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
    // An extended-length command is refused even when it carries no data.
    if (!a.data.empty() || a.extended) return status(sw::kWrongLength);
    return Reply{profile::deviceInfo(s.config), sw::kOk};
}

Reply deviceRecord(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00) return status(sw::kWrongP1P2);
    if (a.p2 == 0x02) return status(sw::kReferenceNotFound);  // device parameter 203: no such record
    if (a.p2 != 0x00) return status(sw::kWrongP1P2);
    if (a.data.size() != 10) return status(sw::kWrongLength);
    if (a.data[0] != 0x00 || a.data[1] != 0x00) return status(sw::kWrongData);
    // The ten data bytes are two zeros and an eight-byte selector, which alone decides the record
    // returned.
    const Bytes selector(a.data.begin() + 2, a.data.end());
    if (selector == Bytes(8, 0xFF)) {
        Bytes r(38, 0);
        r[37] = 0x01;  // the key signs in the mode of F0 F2 00 05 02 00 00
        return Reply{r, sw::kOk};
    }
    if (selector == Bytes{0, 0, 0, 0x08, 0, 0, 0, 0}) {
        // This reply repeats the selector and adds one byte, nine in all, whereas the record above
        // is returned without its selector.
        Bytes r = selector;
        // Only bit 4 counts: a fontVersion of 0x15 gives 01 and 0x05 gives 00. The FC E1 reply
        // carries the whole byte.
        r.push_back((s.config.fontVersion & 0x10) ? 0x01 : 0x00);  // whether the key has its own font
        return Reply{r, sw::kOk};
    }
    return status(sw::kReferenceNotFound);
}

Reply signingMode(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x05) return status(sw::kWrongP1P2);
    // The length chooses the setting: two bytes replace signMode and eight replace signMode8, each
    // leaving the other as it was. The contents are not checked.
    if ((a.data.size() != 2 && a.data.size() != 8)) return status(sw::kWrongLength);
    (a.data.size() == 2 ? s.signMode : s.signMode8) = a.data;
    return status(sw::kOk);
}

Reply setDisplay(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00 || (a.p2 != 0x01 && a.p2 != 0x02)) return status(sw::kWrongP1P2);
    if (a.data.size() != 1) return status(sw::kWrongLength);
    const uint8_t v = a.data[0];
    if (a.p2 == 0x01) {
        // The range is checked before the assignment, so a refused value leaves the previous
        // language in force.
        if (v > 2) return status(sw::kWrongData);  // 0 = 2052, 1 = 1033, 2 = 1028
        s.language = v;
    } else {
        if (v > 1) return status(sw::kWrongData);  // 0 GBK, 1 UTF-8
        s.encoding = v;
    }
    return status(sw::kOk);
}

Reply getDisplay(CardState& s, const Apdu& a) {
    if (!a.data.empty()) return status(sw::kWrongLength);
    // P1 becomes the high byte, so P1 01 with P2 02 selects 0x0102.
    switch (uint16_t(a.p1 << 8 | a.p2)) {
    case 0x0000: return Reply{{s.language, s.encoding}, sw::kOk};
    // A languages value of 0x05, for example, offers indexes 0 and 2.
    case 0x0101: return Reply{{0x00, s.config.languages}, sw::kOk};  // bit n: language index n
    case 0x0102: return Reply{{0x00, 0x00}, sw::kOk};
    default: return status(sw::kWrongP1P2);
    }
}

Reply fontVersion(CardState& s, const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
    if (!a.data.empty()) return status(sw::kWrongLength);
    Bytes r(16, 0);
    r[0] = 0x01;
    r[1] = s.config.fontVersion;  // own-font bit and host-authentication key pair
    return Reply{r, sw::kOk};
}

// Runs one ECB operation with a key sent in the command itself: the data is the key followed by
// whole 16-byte blocks. P2 02 means AES with a 32-byte key and P2 03 SM4 with a 16-byte key. Bit 0
// of P1 sets the direction, and bit 7 is accepted without effect here.
Reply blockCipher(CardState&, const Apdu& a) {
    if ((a.p1 & 0x7E) != 0 || (a.p2 != 0x02 && a.p2 != 0x03)) return status(sw::kWrongP1P2);
    const size_t keyLength = a.p2 == 0x02 ? 32 : 16;
    // The first test must come first, since the unsigned subtraction would wrap on shorter data.
    // It also demands at least one block: for AES 48 bytes is the minimum, and 56 is refused
    // because 24 is not a multiple of 16.
    if (a.data.size() <= keyLength || (a.data.size() - keyLength) % 16) return status(sw::kWrongLength);
    Bytes key(a.data.begin(), a.data.begin() + long(keyLength));
    const Bytes in(a.data.begin() + long(keyLength), a.data.end());
    Reply r;
    const bool ok = crypto::ecb(a.p2 == 0x02 ? "AES-256-ECB" : "SM4-ECB", key, in, (a.p1 & 0x01) == 0, false, r.data);
    // The key copy is wiped before the result is looked at, so success and failure both pass
    // through it.
    OPENSSL_cleanse(key.data(), key.size());
    return ok ? r : status(sw::kWrongData);
}

}  // namespace cmd
}  // namespace keysim
