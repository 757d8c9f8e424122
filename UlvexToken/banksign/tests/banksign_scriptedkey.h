// A scripted key for the bank-signature tests: it resumes the host's hash from the sign command,
// checks glyph records against its copy of the font and signed codes with OpenSSL's SM2, answers
// the button polls from a script and signs with OpenSSL.
#pragma once
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "BankSignHash.h"
#include "FontMapRecord.h"
#include "banksign_fakemonitor.h"
#include "banksign_resume.h"
#include "banksign_sm2verify.h"
#include "platform/Settings.h"

inline bool StartsWith(const Bytes& c, std::initializer_list<unsigned char> head) {
    return c.size() >= head.size() && std::equal(head.begin(), head.end(), c.begin());
}

// What the scripted key does; the defaults sign at the first poll.
struct Script {
    EVP_PKEY* key = nullptr;
    bool sm2 = false;
    Bytes glyphRequest;                    // answer data of the sign command
    std::vector<unsigned int> polls = {0x9001, 0x9000};
    unsigned int signSw = 0x9001;
    unsigned int fetchSw = 0x9000;
    bool unplugAtPoll = false;
    bool outFont = true;                   // the key's own font is usable: font version 0x15
    // Filled in by the key.
    uint32_t flag = 0;
    Bytes digest;
    int resets = 0, glyphCommands = 0, signedCommands = 0;
    bool glyphOk = true, signedOk = true;
    const unsigned char* image = nullptr;
    unsigned int imageLength = 0;
};

inline Bytes Sign(EVP_PKEY* key, bool sm2, uint32_t flag, const Bytes& digest) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    if (!sm2) {
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, Md(flag));
    }
    size_t n = 0;
    EVP_PKEY_sign(ctx, nullptr, &n, digest.data(), digest.size());
    Bytes sig(n);
    EVP_PKEY_sign(ctx, sig.data(), &n, digest.data(), digest.size());
    sig.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

inline uint32_t FlagOfId(unsigned char id) {
    switch (id) {
        case 0x20: return SIGN_HASH_SHA1;
        case 0x21: return SIGN_HASH_MD5;
        case 0x22: return SIGN_HASH_SHA256;
        case 0x23: return SIGN_HASH_SHA384;
        case 0x24: return SIGN_HASH_SHA512;
        default: return SIGN_HASH_SM3;
    }
}

inline FakeMonitor::Handler Key(Script& s) {
    return [&s](const Bytes& c) -> Bytes {
        if (StartsWith(c, {0xFC, 0xE1, 0x00, 0x00, 0x00})) return FakeMonitor::Sw(0x9000, {0x00, 0x05});
        if (StartsWith(c, {0xF0, 0xF8})) return FakeMonitor::Sw(0x9000, {0, 0, 0, 8, 0, 0, 0, 0, static_cast<unsigned char>(s.outFont ? 1 : 0)});
        if (StartsWith(c, {0xF0, 0xFD})) return FakeMonitor::Sw(0x9000, {0x00, 0x00});
        if (StartsWith(c, {0xE0, 0x22, 0x41, 0xE6})) {
            // Resume the host's hash from the chaining state and finish it over the rest.
            unsigned int stateLength = 0;
            s.flag = FlagOfId(c[8]);
            X_GetHashID(s.flag, &stateLength);
            const uint32_t hashed = Be32(&c[10]);
            const Bytes rest(c.begin() + 14 + stateLength, c.end());
            s.digest = Resume(s.flag, &c[14], hashed, rest);
            return FakeMonitor::Sw(s.signSw, s.glyphRequest);
        }
        if (StartsWith(c, {0xFC, 0xE1, 0x01}) && c.size() > 9 && c[7] == 0 && c[8] == 0) {
            // Signed codes: the code F8 A1 and the constant, signed with host key pair 5.
            ++s.signedCommands;
            Bytes m = {0xF8, 0xA1};
            const Bytes constant = ulvex::settings::getBytes("TOKEN_GLYPH_CONSTANT");
            m.insert(m.end(), constant.begin(), constant.end());
            s.signedOk = c.size() == 10 + m.size() + 64 && c[9] == 1 && std::equal(m.begin(), m.end(), c.begin() + 10) &&
                         OpenSslSm2Verify(ulvex::settings::getBytes("TOKEN_HOSTAUTH_SM2_KEY_5"), m, &c[10 + m.size()]);
            return FakeMonitor::Sw(s.signedOk ? 0x9001 : 0x6A80);
        }
        if (StartsWith(c, {0xFC, 0xE1, 0x01})) {
            ++s.glyphCommands;
            // One record for D6 D0 (odd index): D6 CF first, from the key's copy of the font.
            unsigned char record[GLYPH_RECORD_SIZE];
            const unsigned char code[2] = {0xD6, 0xD0};
            s.glyphOk = c.size() == 10 + GLYPH_RECORD_SIZE && c[7] == 1 &&
                        BuildGlyphRecord(code, s.image, s.imageLength, record) &&
                        std::memcmp(&c[10], record, GLYPH_RECORD_SIZE) == 0;
            return FakeMonitor::Sw(s.glyphOk ? 0x9001 : 0x6A80);
        }
        if (StartsWith(c, {0xFD, 0x00, 0x00, 0x00, 0x00})) {
            if (s.unplugAtPoll) return {};
            const unsigned int sw = s.polls.size() > 1 ? s.polls.front() : s.polls.back();
            if (s.polls.size() > 1) s.polls.erase(s.polls.begin());
            return FakeMonitor::Sw(sw);
        }
        if (StartsWith(c, {0xFD, 0x09, 0x1B, 0x00, 0x00})) {
            ++s.resets;
            return FakeMonitor::Sw(0x9000);
        }
        if (StartsWith(c, {0xE0, 0x2A, 0xEE, 0x9A, 0x00})) {
            if (s.fetchSw != 0x9000) return FakeMonitor::Sw(s.fetchSw);
            return FakeMonitor::Sw(0x9000, Sign(s.key, s.sm2, s.flag, s.digest));
        }
        return FakeMonitor::Sw(0x6D00);
    };
}

