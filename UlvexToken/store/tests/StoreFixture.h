// A fresh store in memory laid out as for the simulated key (128-byte blocks, split 17), and the
// bitmap that the live chains of a header imply.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MemStoreFiles.h"
#include "TokenStore.h"

inline _S_DEV_CONFIG StoreConfig(uint32_t publicArea, uint32_t privateArea, const char* model = "K7M2") {
    _S_DEV_CONFIG c{};
    unsigned char* b = reinterpret_cast<unsigned char*>(&c);
    std::memcpy(b + 164 + 128, &publicArea, 4);
    std::memcpy(b + 164 + 136, &privateArea, 4);
    std::memcpy(c.customId, model, 4);
    return c;
}

// Bitmap of the blocks reached from every used entry, following the link bytes in the files.
inline std::vector<unsigned char> ChainBitmap(CMemStoreFiles& mem, const _STOKEN_OBJECTS_HEADER& h) {
    const TokenLayout l = TokenStoreLayout(h);
    std::vector<unsigned char> bitmap(TOKEN_BITMAP_BYTES, 0);
    for (const auto& e : h.entries) {
        if (!e.flags) continue;
        const auto& file = mem.files[TokenObjectFile(e.flags)];
        const unsigned int base = (e.flags & 1) ? l.split : 0;
        for (unsigned int id = e.firstBlock, steps = 0; id && steps < 256; ++steps) {
            bitmap[base + (id - 1) / 8] |= static_cast<unsigned char>(1u << ((id - 1) % 8));
            id = file[(id - 1) * l.blockSize];
        }
    }
    return bitmap;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(X_ReadTokenHeader(mem, 46, &h, nullptr, &config), 0u); }

    // Sets entry index to {flags, no block, length} and writes data as it.
    uint32_t Store(unsigned int index, uint8_t flags, const std::vector<unsigned char>& data) {
        h.entries[index - 1] = {flags, 0, static_cast<uint16_t>(data.size())};
        return X_WriteObject(mem, index, data.data(), &h);
    }
    std::vector<unsigned char> Load(unsigned int index, uint32_t* status = nullptr) {
        std::vector<unsigned char> out(h.entries[index - 1].length);
        const uint32_t r = X_ReadObject(mem, index, out.data(), &h);
        if (status) *status = r;
        return out;
    }
    static std::vector<unsigned char> Bytes(size_t n, unsigned seed = 1) {
        std::vector<unsigned char> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + seed);
        return v;
    }
    std::vector<unsigned char> Bitmap() const { return {h.bitmap, h.bitmap + TOKEN_BITMAP_BYTES}; }

    CMemStoreFiles mem;
    _S_DEV_CONFIG config = StoreConfig(16384, 12288);
    _STOKEN_OBJECTS_HEADER h{};
};
