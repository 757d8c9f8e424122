// The bank signature on the key: the sign command that carries the host's hash state and the
// key-display list, the glyph requests and transfers while the list is being shown, the button
// and the signature fetch.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Apdu.h"
#include "GlyphFont.h"

namespace keysim {

struct CardState;
struct Reply;

struct BankSignature {
    enum class Stage {
        Idle,
        Glyphs,  // the list is shown but characters are missing: polls answer a glyph request
        Button,  // the list is complete: the key waits for its button
    };
    struct Char {
        uint8_t sent[2];  // as the key names it: GBK, or UTF-16BE when the display text is UTF-8
        uint8_t gbk[2];
        bool inFont;      // in the font's ranges: wants a glyph record, else a signed code
    };

    Stage stage = Stage::Idle;
    uint8_t key = 0;
    const char* digestInfo = nullptr;  // DER prefix (hexadecimal) of an RSA signature's DigestInfo
    std::vector<uint8_t> digest;     // of the whole text (SM2: of Z || text)
    std::vector<Char> missing;       // characters not yet received, in order of appearance
    std::vector<uint8_t> signature;  // made on the press, until fetched
    std::vector<uint8_t> shown;      // the last list the display showed (kept for tests)
    std::shared_ptr<const GlyphFont> font;  // the card's copy of the font, loaded when first needed

    // Ends a signature in progress (its digest and signature are wiped); the shown list and the
    // font stay.
    void clear();
    ~BankSignature() { clear(); }
};

namespace cmd {

// Takes the commands of a bank signature: E0 22 41 E6, FC E1 01, E0 2A EE 9A, and while a
// signature is shown the polls FD 00 00 00 00 and EB 1E 01 E4, FD 00 00 DA 00 and the reset.
// True when it answered the command in r; false leaves it to the card's other handlers.
bool bankSignature(CardState& s, const Apdu& a, Reply& r);

}  // namespace cmd
}  // namespace keysim
