// Objects as chains of blocks: sizes, both files, a full file, broken chains and a randomised
// sequence that keeps the bitmap equal to the live chains.
#include <random>

#include "StoreFixture.h"

using namespace Ulvex;

namespace {

// One bit stands for one block, so the sum covers the public and the private file together.
unsigned Taken(const _STOKEN_OBJECTS_HEADER& h) {
    unsigned n = 0;
    for (unsigned char b : h.bitmap) n += __builtin_popcount(b);
    return n;
}

TEST_F(StoreTest, AnObjectTakesCeilLengthOverPayloadBlocks) {
    struct Case {
        unsigned int layout, length, blocks;
    };
    // 128-byte blocks carry 127 bytes, 256-byte blocks 255.
    const Case cases[] = {{68, 0, 0}, {68, 1, 1}, {68, 127, 1}, {68, 128, 2}, {68, 254, 2}, {68, 255, 3},
                          {69, 255, 1}, {69, 256, 2}, {68, 127 * 136, 136}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + "/" + std::to_string(c.length));
        // Each case starts from an empty header, because the block size and the split come from
        // the layout and the count below must cover this object alone.
        h = {};
        h.magic = TOKEN_MAGIC;
        h.layout = static_cast<uint16_t>(c.layout);
        const auto data = Bytes(c.length);
        ASSERT_EQ(Store(1, 2, data), 0u);
        EXPECT_EQ(Taken(h), c.blocks);
        EXPECT_EQ(Load(1), data);
        EXPECT_EQ(X_DeleteObject(mem, 1, &h), 0u);
        EXPECT_EQ(Taken(h), 0u);
    }
}

TEST_F(StoreTest, PrivateBlockIdsStartAgainAtOneInByteS) {
    const auto pub = Bytes(300, 3), priv = Bytes(200, 7);
    ASSERT_EQ(Store(1, 2, pub), 0u);
    ASSERT_EQ(Store(2, 1, priv), 0u);
    EXPECT_EQ(h.entries[0].firstBlock, 1);
    EXPECT_EQ(h.entries[1].firstBlock, 1);
    // 300 bytes need three blocks of 127, so bits 0 to 2 are set. The private file's bits begin at
    // byte 17, the split, where 200 bytes set two.
    EXPECT_EQ(h.bitmap[0], 0x07);
    EXPECT_EQ(h.bitmap[17], 0x03);
    // The private object lies in 0xA313 from offset 0, chained to block 2.
    EXPECT_EQ(mem.files[0xA313][0], 2);
    // The second block starts at offset 128, and its link of 0 ends the chain.
    EXPECT_EQ(mem.files[0xA313][128], 0);
    EXPECT_EQ(std::vector<unsigned char>(mem.files[0xA313].begin() + 1, mem.files[0xA313].begin() + 128),
              std::vector<unsigned char>(priv.begin(), priv.begin() + 127));
    EXPECT_EQ(Load(1), pub);
    EXPECT_EQ(Load(2), priv);
    // The bitmap rebuilt by following the chains must match the one kept in the header.
    EXPECT_EQ(ChainBitmap(mem, h), Bitmap());
}

TEST_F(StoreTest, AFullPublicFileRefusesPublicObjectsOnly) {
    // Seventeen bytes are the 136 public blocks; the private bits behind them stay free.
    std::fill(h.bitmap, h.bitmap + 17, 0xFF);
    const auto before = mem.files;
    EXPECT_EQ(Store(1, 2, Bytes(10)), ULVEX_E_NOROOM);
    EXPECT_EQ(h.entries[0].firstBlock, 0);
    EXPECT_EQ(mem.files, before);
    ASSERT_EQ(Store(2, 1, Bytes(10)), 0u);
    EXPECT_EQ(Load(2), Bytes(10));
    // One free public block is not enough for two.
    h.bitmap[16] = 0x7F;
    // 0x7F leaves only block 136 free, while 200 bytes need two. The refusal must not keep the one
    // block it could have had.
    EXPECT_EQ(Store(3, 2, Bytes(200)), ULVEX_E_NOROOM);
    EXPECT_EQ(h.bitmap[16], 0x7F);
    // More than 256 blocks is never asked of the file.
    unsigned char ids[257] = {};
    // 127 * 256 + 1 bytes would need 257 blocks. The id buffer holds 256 ids and the closing 0, so
    // a longer list would run past it.
    EXPECT_EQ(X_GetBlockIDs(2, 127 * 256 + 1, ids, &h), ULVEX_E_NOROOM);
}

TEST_F(StoreTest, RewritingInPlaceKeepsTheChain) {
    ASSERT_EQ(Store(4, 2, Bytes(200)), 0u);
    const auto bitmap = Bitmap();
    const unsigned char first = h.entries[3].firstBlock;
    // X_WriteObject takes the length from the entry, so it is set first. 200 and 250 bytes both
    // fit two blocks, 254 bytes at most, and the chain can stay as it is.
    h.entries[3].length = 250;
    const auto data = Bytes(250, 9);
    ASSERT_EQ(X_WriteObject(mem, 4, data.data(), &h), 0u);
    EXPECT_EQ(h.entries[3].firstBlock, first);
    EXPECT_EQ(Bitmap(), bitmap);
    EXPECT_EQ(Load(4), data);
}

// Chains that do not fit their entry: each is refused, and no buffer is passed.
TEST_F(StoreTest, BrokenChainsAreErrorsWithoutOverrun) {
    struct Case {
        const char* what;
        uint8_t flags;
        uint16_t length;
        std::vector<std::pair<unsigned, unsigned>> blocks;  // id, link
        unsigned first;
        bool deleteFails;  // an over-long chain is freed as far as its length reaches
    };
    // With split 17 the public file has ids 1 to 136 and the private one 1 to 120, so 137 and 121
    // are the first ids outside. 65535 bytes would need 517 blocks, more than the 256 that exist.
    const Case cases[] = {
        {"ends before its length", 2, 300, {{1, 2}, {2, 0}}, 1, true},
        {"runs past its length", 2, 200, {{1, 2}, {2, 3}, {3, 0}}, 1, false},
        {"loops on itself", 2, 400, {{1, 1}}, 1, true},
        {"loops back", 2, 600, {{1, 2}, {2, 1}}, 1, true},
        {"first block outside the public file", 2, 10, {}, 137, true},
        {"link outside the private file", 1, 200, {{1, 121}}, 1, true},
        {"too long for any chain", 2, 65535, {{1, 2}}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMemStoreFiles m;
        auto& file = m.files[TokenObjectFile(c.flags)];
        // Block ids count from 1, so block 1 lies at offset 0. Only the link bytes are set, as the
        // data does not matter here.
        for (const auto& [id, link] : c.blocks) file[(id - 1) * 128] = static_cast<unsigned char>(link);
        _STOKEN_OBJECTS_HEADER hh = h;
        hh.entries[0] = {c.flags, static_cast<uint8_t>(c.first), c.length};
        // Taken before the read and the delete, so the comparison after a refused write covers all
        // three calls.
        const auto filesBefore = m.files;
        // Exactly the entry's length, so that a sanitizer sees any byte past it.
        std::vector<unsigned char> out(c.length);
        EXPECT_EQ(X_ReadObject(m, 1, out.data(), &hh), ULVEX_E_NOTFOUND);
        if (c.deleteFails) {
            // The delete works on a copy, which leaves the entry in place for the write below.
            _STOKEN_OBJECTS_HEADER copy = hh;
            EXPECT_EQ(X_DeleteObject(m, 1, &copy), ULVEX_E_NOTFOUND);
            EXPECT_EQ(std::memcmp(copy.bitmap, hh.bitmap, 32), 0);
        }
        const std::vector<unsigned char> data(c.length, 0xAB);
        const uint32_t w = X_WriteObject(m, 1, data.data(), &hh);
        // A chain long enough for the length is rewritten; any other is refused untouched.
        if (w != 0) {
            EXPECT_EQ(w, ULVEX_E_NOTFOUND);
            EXPECT_EQ(m.files, filesBefore);
        }
    }
}

TEST_F(StoreTest, BlockIdsOutsideTheFileNeverTouchTheBitmap) {
    // 137 is the first id behind the public file, and all three ids lie behind the 120 private
    // blocks.
    const unsigned char ids[] = {137, 200, 255, 0};
    EXPECT_EQ(X_SetBlockIDs(2, ids, &h), ULVEX_E_NOTFOUND);
    EXPECT_EQ(X_SetBlockIDs(1, ids, &h), ULVEX_E_NOTFOUND);
    EXPECT_EQ(Taken(h), 0u);
    const unsigned char ok[] = {136, 0};
    EXPECT_EQ(X_SetBlockIDs(2, ok, &h), 0u);
    // Id 136 is bit 135, which is bit 7 of byte 16.
    EXPECT_EQ(h.bitmap[16], 0x80);
    // The top bit of the flags turns setting into freeing; the low bits still choose the file.
    EXPECT_EQ(X_SetBlockIDs(0x80000002u, ok, &h), 0u);
    EXPECT_EQ(Taken(h), 0u);
}

// Create, rewrite in place, reallocate and delete at random, as the interface does them.
TEST_F(StoreTest, RandomisedSequenceKeepsTheBitmapEqualToTheChains) {
    // The fixed seed repeats the same sequence in every run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(20261218);
    // Object indices run from 1 to 46, so slot 0 stays unused.
    std::vector<std::vector<unsigned char>> live(47);
    for (int step = 0; step < 600; ++step) {
        const unsigned index = 1 + rng() % 46;
        _STOKEN_OBJECT_ENTRY& e = h.entries[index - 1];
        const auto data = Bytes(rng() % 1500, static_cast<unsigned>(step));
        uint32_t r = 0;
        if (!e.flags) {
            r = Store(index, static_cast<uint8_t>(1 + rng() % 2), data);
            if (r == 0) {
                live[index] = data;
            } else {
                // A refused object must leave its entry free, or the next step on this index would
                // take it for a live one.
                e = {};
            }
        } else if (rng() % 3 == 0) {
            r = X_DeleteObject(mem, index, &h);
            e = {};
            live[index].clear();
        } else if (TokenBlockCount(h, e.length) == TokenBlockCount(h, static_cast<unsigned>(data.size()))) {
            e.length = static_cast<uint16_t>(data.size());
            r = X_WriteObject(mem, index, data.data(), &h);
            live[index] = data;
        } else {
            const uint8_t flags = e.flags;
            // The old blocks are freed first so that the new chain can use them. If there is still
            // no room the old object is already gone, and its expected data is cleared too.
            ASSERT_EQ(X_DeleteObject(mem, index, &h), 0u);
            r = Store(index, flags, data);
            if (r == 0) {
                live[index] = data;
            } else {
                e = {};
                live[index].clear();
            }
        }
        // Up to 1499 bytes take 12 blocks, and 46 such objects would need 552 of the 256, so
        // running out of room is a valid result.
        ASSERT_TRUE(r == 0 || r == ULVEX_E_NOROOM) << std::hex << r;
        // Comparing after each step names the first one that leaks a block or frees one still in
        // use.
        ASSERT_EQ(ChainBitmap(mem, h), Bitmap()) << "step " << step;
    }
    for (unsigned k = 1; k <= 46; ++k) {
        // The contents are compared at the end, which shows whether a later write landed in
        // another object's blocks.
        if (h.entries[k - 1].flags) {
            EXPECT_EQ(Load(k), live[k]) << k;
        }
    }
}

}  // namespace
