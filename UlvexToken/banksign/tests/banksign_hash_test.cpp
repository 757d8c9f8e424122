// The split of a bank-signature text at its display list and the host's chaining state: resuming
// OpenSSL's own low-level contexts from the state and the remainder must give the digest of the
// whole text, at and around every block boundary.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "BankSignHash.h"
#include "banksign_resume.h"

namespace {

// Checks CBankSignHash, which hashes the whole blocks ahead of a text's display list and leaves
// the rest to the key. Text builds a message with the list at a chosen offset and Request wraps
// it; CheckSplit then runs Prepare, compares the resumed digest with that of the full message, and
// checks the bytes X_GetSignData builds from HandOver. Two tests feed CheckSplit offsets around
// block edges, while the others pin worked splits, hash identifiers, refused requests and the size
// limit of the sign command.
Bytes Text(size_t before, size_t after = 40) {
    Bytes t;
    for (size_t i = 0; i < before; ++i) t.push_back(static_cast<unsigned char>('a' + i % 26));
    const std::string list = std::string(kDisplayListOpen) + "<row>x</row>" + kDisplayListClose;
    t.insert(t.end(), list.begin(), list.end());
    for (size_t i = 0; i < after; ++i) t.push_back(static_cast<unsigned char>('0' + i % 10));
    return t;
}

// The request points into text and pub, so both must outlive it. Without pub the key fields stay
// null and zero from the memset.
_S_DEV_SIGN_PARAM Request(Bytes& text, uint32_t flag, uint32_t alg = 1, Bytes* pub = nullptr) {
    _S_DEV_SIGN_PARAM r;
    std::memset(&r, 0, sizeof r);
    r.ulSize = 56, r.ulKeyID = 3, r.ulAlgType = alg, r.ulKeyPairType = 1, r.ulHashFlag = flag;
    r.pData = text.data(), r.ulDataLen = static_cast<uint32_t>(text.size());
    if (pub) r.pPubKey = pub->data(), r.ulPubKeyLen = static_cast<uint32_t>(pub->size());
    return r;
}

// Checks one split: whole blocks only, and OpenSSL finishing from the state gives the whole digest.
void CheckSplit(uint32_t flag, size_t d, const Sm2Pair* sm2) {
    Bytes text = Text(d);
    Bytes pub = sm2 ? sm2->xy : Bytes();
    const _S_DEV_SIGN_PARAM req = Request(text, flag, sm2 ? uint32_t(SIGN_ALG_SM2) : 1u, sm2 ? &pub : nullptr);
    CBankSignHash hash;
    ASSERT_EQ(hash.Prepare(req), 0u);
    // For SM2 the digest covers Z || text, so Z goes in front and moves the text offsets up by its
    // 32 bytes.
    Bytes whole = sm2 ? sm2->Z : Bytes();
    whole.insert(whole.end(), text.begin(), text.end());
    const unsigned int block = (flag == SIGN_HASH_SHA384 || flag == SIGN_HASH_SHA512) ? 128 : 64;
    const size_t before = d + (sm2 ? 32 : 0);
    // The hashed length must be the largest multiple of the block size not above the tag's offset:
    // a tag at 150 with 64-byte blocks gives 128, since 128 <= 150 < 192.
    EXPECT_EQ(hash.HashedLength() % block, 0u);
    EXPECT_LE(hash.HashedLength(), before);
    EXPECT_GT(hash.HashedLength() + block, before);
    ASSERT_EQ(hash.Remain(), Bytes(whole.begin() + hash.HashedLength(), whole.end()));
    EXPECT_EQ(Resume(flag, hash.State(), hash.HashedLength(), hash.Remain()), EvpDigest(Md(flag), whole));

    // The sign command carries exactly this split.
    const _S_DEV_SIGN_HASH h = hash.HandOver(req);
    Bytes cmd;
    ASSERT_TRUE(X_GetSignData(h, cmd));
    unsigned int stateLength = 0;
    const unsigned char id = X_GetHashID(flag, &stateLength);
    // The length field counts the state, the remainder and seven bytes in front of them: 03, the
    // hash identifier, 00 and the four-byte hashed length. The five header bytes and the two
    // length bytes are not counted, hence the total of lc + 7 and a state that starts at byte 14.
    const size_t lc = stateLength + hash.Remain().size() + 7;
    const uint32_t hl = hash.HashedLength();
    const Bytes head = {0xE0, 0x22, 0x41, 0xE6, 0x00, static_cast<unsigned char>(lc >> 8), static_cast<unsigned char>(lc),
                        0x03, id, 0x00, static_cast<unsigned char>(hl >> 24), static_cast<unsigned char>(hl >> 16),
                        static_cast<unsigned char>(hl >> 8), static_cast<unsigned char>(hl)};
    ASSERT_EQ(cmd.size(), lc + 7);
    EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 14), head);
    EXPECT_EQ(Bytes(cmd.begin() + 14, cmd.begin() + 14 + stateLength), Bytes(hash.State(), hash.State() + stateLength));
    EXPECT_EQ(Bytes(cmd.begin() + 14 + stateLength, cmd.end()), hash.Remain());
}

TEST(BanksignHash, RsaSplitResumesAtEveryBlockBoundary) {
    for (uint32_t flag : {SIGN_HASH_MD5, SIGN_HASH_SHA1, SIGN_HASH_SHA256, SIGN_HASH_SHA384, SIGN_HASH_SHA512,
                          SIGN_HASH_SM3}) {
        const size_t b = (flag == SIGN_HASH_SHA384 || flag == SIGN_HASH_SHA512) ? 128 : 64;
        // With 64-byte blocks, 63 leaves nothing hashed, 64 and 65 give one block, 127 still one,
        // 128 two, and 7 * 64 + 3 = 451 gives seven blocks with three bytes left before the tag.
        for (size_t d : {size_t(0), size_t(1), b - 1, b, b + 1, 2 * b - 1, 2 * b, 2 * b + 1, size_t(150), 7 * b + 3}) {
            SCOPED_TRACE(testing::Message() << "flag " << std::hex << flag << std::dec << " tag at " << d);
            CheckSplit(flag, d, nullptr);
        }
    }
}

TEST(BanksignHash, Sm2PutsZFirstAndNeverReadsBeforeTheText) {
    const Sm2Pair pair;
    // Z || text crosses the first block at d = 32; below it the remainder starts inside Z.
    for (size_t d : {0, 1, 31, 32, 33, 95, 96, 97, 150}) {
        SCOPED_TRACE(testing::Message() << "tag at " << d);
        // At d = 31 Z and the text before the tag make 63 bytes, so nothing is hashed and the
        // remainder is all of Z and the text; at 96 they make 128, so two blocks are hashed.
        CheckSplit(SIGN_HASH_SM3, d, &pair);
        CheckSplit(SIGN_HASH_SHA256, d, &pair);
    }
}

TEST(BanksignHash, WorkedSplits) {
    // RSA, SHA-256, tag at 150: 128 bytes hashed here, the key gets the text from byte 128.
    Bytes text = Text(150);
    _S_DEV_SIGN_PARAM req = Request(text, SIGN_HASH_SHA256);
    CBankSignHash rsa;
    ASSERT_EQ(rsa.Prepare(req), 0u);
    EXPECT_EQ(rsa.HashedLength(), 128u);
    EXPECT_EQ(rsa.Remain(), Bytes(text.begin() + 128, text.end()));
    Bytes cmd;
    ASSERT_TRUE(X_GetSignData(rsa.HandOver(req), cmd));
    EXPECT_EQ(Bytes(cmd.begin() + 10, cmd.begin() + 14), (Bytes{0x00, 0x00, 0x00, 0x80}));

    // SM2 with SM3: h = 128 over Z || text, the remainder starts at text byte 96.
    const Sm2Pair pair;
    Bytes pub = pair.xy;
    req = Request(text, SIGN_HASH_SM3, SIGN_ALG_SM2, &pub);
    CBankSignHash sm2;
    ASSERT_EQ(sm2.Prepare(req), 0u);
    EXPECT_EQ(sm2.HashedLength(), 128u);
    EXPECT_EQ(sm2.Remain(), Bytes(text.begin() + 96, text.end()));

    // SHA-512, tag at 100: nothing hashed, the initial state.
    Bytes t100 = Text(100);
    req = Request(t100, SIGN_HASH_SHA512);
    CBankSignHash s512;
    ASSERT_EQ(s512.Prepare(req), 0u);
    EXPECT_EQ(s512.HashedLength(), 0u);
    EXPECT_EQ(s512.StateLength(), 64u);
    EXPECT_EQ(Bytes(s512.State(), s512.State() + 8), (Bytes{0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08}));
    EXPECT_EQ(s512.Remain(), t100);
}

// The length is that of the chaining state, not of the digest: SHA-384 needs 64 bytes because it
// keeps all eight 64-bit words and cuts to 48 bytes only at the end. The unknown flag gives
// identifier 0 and length 0.
TEST(BanksignHash, HashIdentifiers) {
    const struct {
        uint32_t flag;
        unsigned char id;
        unsigned int length;
    } ids[] = {{SIGN_HASH_SHA1, 0x20, 20}, {SIGN_HASH_MD5, 0x21, 16},   {SIGN_HASH_SHA256, 0x22, 32},
               {SIGN_HASH_SHA384, 0x23, 64}, {SIGN_HASH_SHA512, 0x24, 64}, {SIGN_HASH_SM3, 0x06, 32},
               {0x30000, 0x00, 0}};
    for (const auto& e : ids) {
        // Starts at a value no entry expects, so a length left unwritten shows up, also for the
        // unknown flag.
        unsigned int length = 99;
        EXPECT_EQ(X_GetHashID(e.flag, &length), e.id);
        EXPECT_EQ(length, e.length);
    }
}

TEST(BanksignHash, RefusesRequestsItCannotSplit) {
    const std::string open = kDisplayListOpen, close = kDisplayListClose;
    const struct {
        const char* what;
        std::string text;
        int cut;  // bytes left out of the given length
    } texts[] = {{"no closing tag", "abc" + open + "row", 0},
                 {"closing tag before the opening one", "abc" + close + open + "row", 0},
                 {"closing tag inside the opening one's bytes", "<list name=\"_tavo_key_display\"></list", 0},
                 {"closing tag past the given length", "abc" + open + "row" + close, 1},
                 {"no opening tag", "abc" + close, 0}};
    for (const auto& t : texts) {
        Bytes text(t.text.begin(), t.text.end());
        _S_DEV_SIGN_PARAM req = Request(text, SIGN_HASH_SHA256);
        // The cut shortens only the stated length; the buffer still holds the full closing tag, so
        // a search that ran past ulDataLen would find it.
        req.ulDataLen -= t.cut;
        CBankSignHash hash;
        EXPECT_EQ(hash.Prepare(req), BANKSIGN_BAD_ARGUMENT) << t.what;
    }
    Bytes text = Text(10);
    for (uint32_t flag : {0u, 0x30000u, 0x200000u}) {
        _S_DEV_SIGN_PARAM req = Request(text, flag);
        CBankSignHash hash;
        EXPECT_EQ(hash.Prepare(req), BANKSIGN_BAD_ARGUMENT) << std::hex << flag;
    }
    // The first key is one byte short of X || Y; the second has the right length, so its refusal
    // must come from the point's value.
    Bytes shortKey(63, 1), notOnCurve(64, 1);
    for (Bytes* pub : {&shortKey, &notOnCurve}) {
        _S_DEV_SIGN_PARAM req = Request(text, SIGN_HASH_SM3, SIGN_ALG_SM2, pub);
        CBankSignHash hash;
        EXPECT_EQ(hash.Prepare(req), BANKSIGN_BAD_ARGUMENT);
    }
}

TEST(BanksignHash, SignCommandMustFitOneExchange) {
    unsigned char state[SIGN_STATE_ROOM] = {0};
    Bytes remain(2048);
    _S_DEV_SIGN_HASH h;
    std::memset(&h, 0, sizeof h);
    h.ulHashFlag = SIGN_HASH_SHA256, h.pState = state, h.pRemain = remain.data();
    Bytes cmd;
    // 14 bytes of header and fields plus the 32-byte SHA-256 state leave 2002 bytes for the
    // remainder; one more would make 2049 and is refused.
    h.ulRemainLen = 2048 - 14 - 32;
    ASSERT_TRUE(X_GetSignData(h, cmd));
    EXPECT_EQ(cmd.size(), 2048u);
    h.ulRemainLen += 1;
    EXPECT_FALSE(X_GetSignData(h, cmd));
}

}  // namespace
