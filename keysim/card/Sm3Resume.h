// SM3 (GB/T 32905) compression of the card's own, so that a hash begun on the host can be
// finished here from its chaining state (OpenSSL offers no way to resume SM3).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keysim {

class Sm3Resume {
public:
    // Starts from the chaining state after `hashed` bytes: eight words, each big-endian (32 bytes).
    // `hashed` must be a multiple of the 64-byte block.
    Sm3Resume(const uint8_t* state32, uint64_t hashed);
    ~Sm3Resume();
    void update(const uint8_t* data, size_t length);
    std::vector<uint8_t> final();  // the 32-byte digest
    // The chaining state (eight big-endian words); what the host sends after whole blocks.
    std::vector<uint8_t> state() const;

    // The state of a fresh hash (nothing hashed yet).
    static std::vector<uint8_t> initialState();

private:
    void compress(const uint8_t* block);
    uint32_t m_v[8];
    uint8_t m_block[64];
    size_t m_fill = 0;
    uint64_t m_length;  // bytes hashed in all
};

}  // namespace keysim
