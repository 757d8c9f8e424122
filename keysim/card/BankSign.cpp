#include "BankSign.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CardState.h"
#include "HashResume.h"
#include "HostAuth.h"
#include "platform/Settings.h"

namespace keysim {

void BankSignature::clear() {
    OPENSSL_cleanse(digest.data(), digest.size());
    OPENSSL_cleanse(signature.data(), signature.size());
    digest.clear();
    signature.clear();
    missing.clear();
    stage = Stage::Idle;
    key = 0;
    digestInfo = nullptr;
}

namespace cmd {

namespace {

const char kOpen[] = "<list name=\"_tavo_key_display\">";
const char kClose[] = "</list>";
constexpr uint16_t kGlyphHeader = 7;  // FC E1 01 00 00 Lhi Llo
constexpr size_t kSignedChar = 34;    // code and constant

Bytes unhex(const char* h) {
    Bytes out;
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(uint8_t(v(h[i]) << 4 | v(h[i + 1])));
    return out;
}

// Offset of tag in [from, end) of b, or npos.
size_t find(const Bytes& b, size_t from, size_t end, const char* tag) {
    const size_t n = std::strlen(tag);
    for (size_t i = from; i + n <= end; ++i)
        if (std::memcmp(b.data() + i, tag, n) == 0) return i;
    return std::string::npos;
}

bool sameCode(const uint8_t a[2], const uint8_t b[2]) { return a[0] == b[0] && a[1] == b[1]; }

// The characters of the list that the key cannot draw from its own ASCII font, each once.
// False for text that is not valid in the display's encoding (0 GBK, 1 UTF-8) or a character
// the display cannot take (outside GBK; a glyph code without a UTF-16 character).
bool missingCharacters(const Bytes& list, uint8_t encoding, std::vector<BankSignature::Char>& out) {
    out.clear();
    auto add = [&out](BankSignature::Char c) {
        for (const auto& m : out)
            if (sameCode(m.sent, c.sent)) return true;
        c.inFont = GlyphFont::inRanges(c.gbk[0], c.gbk[1]);
        uint8_t u[2];
        if (c.inFont && !gbkToUtf16(c.gbk[0], c.gbk[1], u)) return false;
        out.push_back(c);
        return true;
    };
    for (size_t i = 0; i < list.size();) {
        const uint8_t b = list[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        BankSignature::Char c{};
        if (encoding == 0) {
            if (b == 0x80 || b == 0xFF || i + 1 >= list.size()) return false;
            const uint8_t t = list[i + 1];
            if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
            c.sent[0] = c.gbk[0] = b, c.sent[1] = c.gbk[1] = t;
            i += 2;
        } else {
            size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;  // BMP characters only
            if (n == 0 || i + n > list.size()) return false;
            uint32_t cp = b & (n == 2 ? 0x1F : 0x0F);
            for (size_t k = 1; k < n; ++k) {
                if ((list[i + k] & 0xC0) != 0x80) return false;
                cp = cp << 6 | (list[i + k] & 0x3F);
            }
            if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            c.sent[0] = uint8_t(cp >> 8), c.sent[1] = uint8_t(cp);
            if (!utf16ToGbk(c.sent, c.gbk)) return false;
            i += n;
        }
        if (!add(c)) return false;
    }
    return true;
}

size_t countMissing(const CardState& s, bool inFont) {
    return size_t(std::count_if(s.bank.missing.begin(), s.bank.missing.end(),
                                [inFont](const BankSignature::Char& c) { return c.inFont == inFont; }));
}

// The poll's answer while characters are missing: the key's capacity, then their codes.
Reply glyphRequest(const CardState& s) {
    const size_t c = s.bufferBytes();
    Reply r{{uint8_t(c >> 8), uint8_t(c)}, sw::kWaitingForButton};
    for (const auto& m : s.bank.missing) r.data.insert(r.data.end(), m.sent, m.sent + 2);
    return r;
}

// Everything is on the display: the key waits for its button and signs on the press.
void awaitButton(CardState& s) {
    s.bank.stage = BankSignature::Stage::Button;
    s.askButton([&s]() -> uint16_t {
        EVP_PKEY* key = s.keys.get(s.bank.key);
        if (!key || !s.pinVerified) return sw::kSecurityNotSatisfied;
        Bytes sig;
        bool ok;
        if (crypto::isRsa(key)) {
            Bytes block = unhex(s.bank.digestInfo);
            block.insert(block.end(), s.bank.digest.begin(), s.bank.digest.end());
            ok = crypto::rsaSignPkcs1(key, block, sig);
            OPENSSL_cleanse(block.data(), block.size());
        } else {
            ok = sm2SignDigest(key, s.bank.digest, sig);
        }
        if (!ok) return sw::kInternalError;
        s.bank.signature = sig;
        return sw::kOk;
    });
}

// After a transfer: 9001 when the characters of this form are all there (and the button once
// nothing is missing), 9000 while some are still to come.
Reply afterTransfer(CardState& s, bool inFont) {
    if (countMissing(s, inFont) > 0) return status(sw::kOk);
    if (s.bank.missing.empty()) awaitButton(s);
    return status(sw::kWaitingForButton);
}

Reply signCommand(CardState& s, const Apdu& a) {
    const Bytes& d = a.data;
    if (a.hasLe || d.size() < 7) return status(sw::kWrongLength);
    if (d[2] != 0x00) return status(sw::kWrongData);
    if (!s.pinVerified) return status(sw::kSecurityNotSatisfied);
    EVP_PKEY* key = s.keys.get(d[0]);
    if (!key || !crypto::hasPrivate(key)) return status(sw::kReferenceNotFound);
    const HashKind* kind = hashKind(d[1]);
    if (!kind || (!crypto::isRsa(key) && kind->id != 0x06)) return status(sw::kWrongData);
    if (d.size() < 7 + kind->stateLength) return status(sw::kWrongLength);
    const uint64_t hashed = uint64_t(d[3]) << 24 | uint64_t(d[4]) << 16 | uint64_t(d[5]) << 8 | d[6];
    Bytes state(d.begin() + 7, d.begin() + 7 + long(kind->stateLength));
    const size_t restAt = 7 + kind->stateLength;
    const size_t open = find(d, restAt, d.size(), kOpen);
    const size_t close = open == std::string::npos ? open : find(d, open + std::strlen(kOpen), d.size(), kClose);
    if (close == std::string::npos) return status(sw::kWrongData);
    const Bytes list(d.begin() + long(open), d.begin() + long(close + std::strlen(kClose)));
    std::vector<BankSignature::Char> missing;
    if (!missingCharacters(list, s.encoding, missing)) return status(sw::kWrongData);
    Bytes digest;
    const bool ok = resumeDigest(*kind, state, hashed, d.data() + restAt, d.size() - restAt, digest);
    OPENSSL_cleanse(state.data(), state.size());
    if (!ok) return status(sw::kWrongData);

    s.bank.clear();
    s.bank.key = d[0];
    s.bank.digestInfo = kind->digestInfo;
    s.bank.digest = std::move(digest);
    s.bank.missing = std::move(missing);
    s.bank.shown = list;
    if (s.bank.missing.empty()) awaitButton(s);
    else s.bank.stage = BankSignature::Stage::Glyphs;
    return status(sw::kWaitingForButton);
}

// FC E1 01 00 n 00 00 <n glyph records>.
Reply glyphRecords(CardState& s, const Bytes& d) {
    const size_t n = d[0];
    if (d[1] != 0x00 || d[2] != 0x00) return status(sw::kWrongData);
    if (d.size() != 3 + n * GlyphFont::kRecord) return status(sw::kWrongLength);
    if (!s.bank.font) {
        try {
            s.bank.font = std::make_shared<const GlyphFont>(GlyphFont::installed());
        } catch (const std::exception&) {
            return status(sw::kInternalError);
        }
    }
    // Every record must be the exact record of a missing character; a command is taken whole or not at all.
    std::vector<BankSignature::Char> left = s.bank.missing;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* rec = d.data() + 3 + i * GlyphFont::kRecord;
        auto it = std::find_if(left.begin(), left.end(), [&](const BankSignature::Char& c) {
            if (!c.inFont) return false;
            const uint8_t* own = rec + GlyphFont::ownEntry(c.gbk[0], c.gbk[1]) * GlyphFont::kEntry;
            Bytes expected;
            return sameCode(own, c.gbk) && s.bank.font->record(c.gbk[0], c.gbk[1], expected) &&
                   std::equal(expected.begin(), expected.end(), rec);
        });
        if (it == left.end()) return status(sw::kWrongData);
        left.erase(it);
    }
    s.bank.missing = std::move(left);
    return afterTransfer(s, true);
}

// FC E1 01 00 00 00 j <j x (code, constant)> <host signature>.
Reply signedCodes(CardState& s, const Bytes& d) {
    const size_t j = d[2];
    if (d[1] != 0x00) return status(sw::kWrongData);
    if (j == 0 || d.size() <= 3 + j * kSignedChar) return status(sw::kWrongLength);
    const uint8_t version = s.config.fontVersion;
    if (!(version & 0x10)) return status(sw::kConditionsNotSatisfied);  // no font of its own
    if ((version & 0x0F) >= hostauth::kPairs) return status(sw::kReferenceNotFound);
    Bytes constant = ulvex::settings::getBytes("TOKEN_GLYPH_CONSTANT");
    const Bytes message(d.begin() + 3, d.begin() + 3 + long(j * kSignedChar));
    const Bytes sig(d.begin() + 3 + long(j * kSignedChar), d.end());
    std::vector<BankSignature::Char> left = s.bank.missing;
    for (size_t i = 0; i < j; ++i) {
        const uint8_t* item = message.data() + i * kSignedChar;
        auto it = std::find_if(left.begin(), left.end(),
                               [&](const BankSignature::Char& c) { return !c.inFont && sameCode(c.sent, item); });
        if (it == left.end() || constant.size() != 32 || std::memcmp(item + 2, constant.data(), 32) != 0)
            return status(sw::kWrongData);
        left.erase(it);
    }
    if (!hostauth::verify(version & 0x0F, message, sig)) return status(sw::kSecurityNotSatisfied);
    s.bank.missing = std::move(left);
    return afterTransfer(s, false);
}

Reply glyphTransfer(CardState& s, const Apdu& a) {
    if (a.p2 != 0x00) return status(sw::kWrongP1P2);
    if (a.hasLe || a.data.size() < 3 || a.data.size() + kGlyphHeader > s.bufferBytes()) return status(sw::kWrongLength);
    return a.data[0] != 0x00 ? glyphRecords(s, a.data) : signedCodes(s, a.data);
}

Reply fetchSignature(CardState& s, const Apdu& a) {
    if (!a.data.empty()) return status(sw::kWrongLength);
    if (s.bank.signature.empty()) return status(sw::kConditionsNotSatisfied);
    Reply r{s.bank.signature, sw::kOk};
    s.bank.clear();
    return r;
}

}  // namespace

bool bankSignature(CardState& s, const Apdu& a, Reply& r) {
    using Stage = BankSignature::Stage;
    BankSignature& b = s.bank;
    if (b.stage == Stage::Button && !s.consent.busy()) b.stage = Stage::Idle;  // the wait has ended

    const bool poll = a.cla == 0xFD && a.ins == 0x00 && a.p1 == 0x00 && a.p2 == 0x00;
    const bool pollE4 = a.cla == 0xEB && a.ins == 0x1E && a.p1 == 0x01 && a.p2 == 0xE4;
    const bool displayDA = a.cla == 0xFD && a.ins == 0x00 && a.p1 == 0x00 && a.p2 == 0xDA;
    const bool reset = a.cla == 0xFD && a.ins == 0x09 && a.p1 == 0x1B && a.p2 == 0x00;
    const bool sign = a.cla == 0xE0 && a.ins == 0x22 && a.p1 == 0x41 && a.p2 == 0xE6;
    const bool fetch = a.cla == 0xE0 && a.ins == 0x2A && a.p1 == 0xEE && a.p2 == 0x9A;
    const bool glyphs = a.cla == 0xFC && a.ins == 0xE1 && a.p1 == 0x01;

    if (reset) {
        b.clear();
        return false;  // the button's own reset follows
    }
    if (b.stage == Stage::Glyphs) {
        if (poll || pollE4) r = glyphRequest(s);
        else if (glyphs) r = glyphTransfer(s, a);
        else if (displayDA) r = status(sw::kOk);
        else r = status(sw::kConditionsNotSatisfied);
        return true;
    }
    if (b.stage == Stage::Button && (pollE4 || displayDA || glyphs)) {
        r = pollE4 ? status(s.consent.poll()) : displayDA ? status(sw::kOk) : status(sw::kConditionsNotSatisfied);
        return true;
    }
    if (b.stage == Stage::Idle && (glyphs || displayDA || pollE4)) {
        r = status(sw::kConditionsNotSatisfied);
        return true;
    }
    // The poll FD 00 00 00 00 and every other command: the button rule as for any wait.
    if (!sign && !fetch) return false;
    if (s.consent.busy()) {
        if (s.consent.state() != Consent::State::Pressed) {
            r = status(sw::kConditionsNotSatisfied);
            return true;
        }
        s.consent.reset();
    }
    r = sign ? signCommand(s, a) : fetchSignature(s, a);
    return true;
}

}  // namespace cmd
}  // namespace keysim
