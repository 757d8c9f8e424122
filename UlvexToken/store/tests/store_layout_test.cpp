// The header: fresh layouts, rebuilding a blank header, refusing a used one, and the prefixes read.
#include "StoreFixture.h"

namespace {

// A layout value is four times the split plus a block-size code, 0 for 128-byte and 1 for 256-byte
// blocks, so 45 is 4 * 11 + 1. The split counts bitmap bytes, eight blocks each, that belong to
// the public file; the rest of the 32 bytes map the private file.
struct LayoutCase {
    uint32_t publicArea, privateArea;
    const char* model;
    uint16_t magic, layout;
};

TEST(StoreLayout, FreshLayoutFollowsTheAreaSizes) {
    // The two areas of 20000 bytes together exceed the 32768 bytes that 256 blocks of 128 bytes
    // can map, so 256-byte blocks are expected there. With 16384 and 12288 the sum is 28672 and
    // the small blocks still do.
    const LayoutCase cases[] = {
        {8192, 8192, "K7M2", TOKEN_MAGIC, 4 * 9},         // 20480 bytes: 128-byte blocks
        {20000, 20000, "K7M2", TOKEN_MAGIC, 45},          // 256-byte blocks, split 11
        {16384, 12288, "K7M2", TOKEN_MAGIC, 4 * 17},      // the simulated key
        {100000, 0, "K7M2", TOKEN_MAGIC, 4 * 32 + 1},     // more than the bitmap maps: all of it
        {8192, 8192, "508Q", TOKEN_MAGIC_508Q, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.publicArea);
        uint16_t magic, layout;
        TokenFreshLayout(StoreConfig(c.publicArea, c.privateArea, c.model), &magic, &layout);
        EXPECT_EQ(magic, c.magic);
        EXPECT_EQ(layout, c.layout);
    }
}

TEST(StoreLayout, SplitNeverExceedsTheBitmap) {
    _STOKEN_OBJECTS_HEADER h{};
    h.layout = 0xFD;  // split 63, 256-byte blocks
    const TokenLayout l = TokenStoreLayout(h);
    EXPECT_EQ(l.split, 32u);
    EXPECT_EQ(l.blockSize, 256u);
    // The private file then has no blocks, and no id of it reaches past the bitmap.
    unsigned char ids[257] = {};
    EXPECT_EQ(X_GetBlockIDs(1, 10, ids, &h), Ulvex::ULVEX_E_NOROOM);
    // Id lists end with 0. With all 32 bitmap bytes public, private id 1 would fall on bit 256,
    // the first one behind the bitmap.
    const unsigned char past[] = {1, 0};
    EXPECT_EQ(X_SetBlockIDs(1, past, &h), Ulvex::ULVEX_E_NOTFOUND);
    for (unsigned char b : h.bitmap) EXPECT_EQ(b, 0);
}

TEST(StoreLayout, BlankHeadersBecomeAnEmptyStore) {
    for (unsigned char fill : {0x00, 0xFF}) {
        for (const char* model : {"K7M2", "508Q"}) {
            SCOPED_TRACE(std::string(model) + " fill " + std::to_string(fill));
            CMemStoreFiles mem;
            std::fill(mem.files[0xA312].begin(), mem.files[0xA312].end(), fill);
            const _S_DEV_CONFIG config = StoreConfig(16384, 12288, model);
            _STOKEN_OBJECTS_HEADER h{};
            ASSERT_EQ(X_ReadTokenHeader(mem, 46, &h, nullptr, &config), 0u);
            const bool q = std::string(model) == "508Q";
            EXPECT_EQ(h.magic, q ? TOKEN_MAGIC_508Q : TOKEN_MAGIC);
            // 0x60 is 4 * 24, so this model reads as 128-byte blocks with 24 bitmap bytes for the
            // public file.
            EXPECT_EQ(h.layout & 0xFF, q ? 0x60 : 4 * 17);
            const auto& file = mem.files[0xA312];
            // The magic is stored low byte first. Bytes 2 to 39 hold the mask and the bitmap, byte
            // 40 starts the layout and the directory starts at byte 44.
            EXPECT_EQ(file[0] | file[1] << 8, h.magic);
            EXPECT_EQ(file[40], q ? 0 : 4 * 17);  // 508Q writes 0 and reads it as 0x60
            EXPECT_TRUE(std::all_of(file.begin() + 2, file.begin() + 40, [](unsigned char b) { return b == 0; }));
            ASSERT_EQ(mem.Ops('U', 0xA312).size(), 1u);
            // The rebuild writes the whole header in one update: 44 bytes plus 46 entries of 4
            // bytes make 228.
            EXPECT_EQ(mem.Ops('U', 0xA312)[0].length, 228u);
            // Read again: valid, not rebuilt, and 508Q still in 0x60.
            ASSERT_EQ(X_ReadTokenHeader(mem, 3, &h, nullptr, &config), 0u);
            // The log is not cleared between the two reads, so a count that stays at 1 shows that
            // the second read wrote nothing.
            EXPECT_EQ(mem.Ops('U', 0xA312).size(), 1u);
            EXPECT_EQ(h.layout & 0xFF, q ? 0x60 : 4 * 17);
        }
    }
}

TEST(StoreLayout, AUsedHeaderWithAWrongMagicIsNeverRewritten) {
    struct Damage {
        const char* what;
        std::vector<std::pair<unsigned, unsigned char>> bytes;
    };
    // Each case leaves a trace of use in another place, and one trace is enough to refuse the
    // rebuild. The last one puts flags 2 and length 9 into the sixth directory entry, at 44 + 4 *
    // 5.
    const Damage cases[] = {
        {"mask 1, mixed bitmap", {{0, 0x12}, {2, 0x01}, {8, 0x0F}, {9, 0xF0}}},
        {"mask blank, bitmap used", {{0, 0x12}, {8, 0x03}}},
        {"mask used, bitmap blank", {{0, 0x12}, {2, 0x01}}},
        {"mask and bitmap blank, an object in the directory", {{0, 0x12}, {44 + 4 * 5, 0x02}, {44 + 4 * 5 + 2, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMemStoreFiles mem;
        for (const auto& [at, v] : c.bytes) mem.files[0xA312][at] = v;
        const auto before = mem.files[0xA312];
        const _S_DEV_CONFIG config = StoreConfig(16384, 12288);
        _STOKEN_OBJECTS_HEADER h{};
        EXPECT_EQ(X_ReadTokenHeader(mem, 46, &h, nullptr, &config), Ulvex::ULVEX_E_FAIL);
        EXPECT_EQ(mem.files[0xA312], before);
        EXPECT_TRUE(mem.Ops('U', 0xA312).empty());
    }
}

TEST(StoreLayout, ReadsAndWritesTheShortestPrefix) {
    CMemStoreFiles mem;
    const _S_DEV_CONFIG config = StoreConfig(16384, 12288);
    _STOKEN_OBJECTS_HEADER h{};
    for (unsigned count : {0u, 1u, 17u, 46u, 99u}) {
        // Clearing the log before each call leaves only that call's own transfers to be measured.
        mem.log.clear();
        ASSERT_EQ(X_ReadTokenHeader(mem, count, &h, nullptr, &config), 0u);
        const auto reads = mem.Ops('R', 0xA312);
        ASSERT_FALSE(reads.empty());
        // A count of 17 gives 44 + 68 = 112 bytes, and 99 is capped at the 46 entries there are,
        // 228 bytes. Only the last read is compared, so earlier reads in the same call are
        // allowed.
        EXPECT_EQ(reads.back().length, 44u + 4 * std::min(count, 46u));
        mem.log.clear();
        ASSERT_EQ(X_WriteTokenHeader(mem, count, &h, 0), 0u);
        EXPECT_EQ(mem.Ops('U', 0xA312).at(0).length, 44u + 4 * std::min(count, 46u));
    }
    mem.log.clear();
    // A last argument of 1 writes the full header even though the count asks for no entries.
    ASSERT_EQ(X_WriteTokenHeader(mem, 0, &h, 1), 0u);
    EXPECT_EQ(mem.Ops('U', 0xA312).at(0).length, 228u);
}

TEST(StoreLayout, AFailedReadOrRebuildIsReported) {
    CMemStoreFiles mem;
    const _S_DEV_CONFIG config = StoreConfig(16384, 12288);
    _STOKEN_OBJECTS_HEADER h{};
    mem.failUpdate = 1;
    EXPECT_EQ(X_ReadTokenHeader(mem, 46, &h, nullptr, &config), Ulvex::SwStatus(0x6F00));
    // With the file gone the call fails with the status for a missing file, 6A82, and not with the
    // update error set up above.
    mem.files.erase(0xA312);
    EXPECT_EQ(X_ReadTokenHeader(mem, 46, &h, nullptr, &config), Ulvex::SwStatus(0x6A82));
}

}  // namespace
