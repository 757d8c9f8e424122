/*
 * Picks a size for a requested count n: the first prime in an ascending table that is at least n,
 * so 100 gives 103.
 */
#include "QbxMap.h"

namespace QBX {

// Must stay ascending, since the first match wins; the last entry only ends the search.
const uint32_t s_anPrimes[61] = {
    17,      23,      29,      37,      41,      53,      67,       83,       103,      131,      163,     211,
    257,     331,     409,     521,     647,     821,     1031,     1291,     1627,     2053,     2591,    3251,
    4099,    5167,    6521,    8209,    10331,   13007,   16411,    20663,    26017,    32771,    41299,   52021,
    65537,   82571,   104033,  131101,  165161,  208067,  262147,   330287,   416147,   524309,   660563,  832291,
    1048583, 1321139, 1664543, 2097169, 2642257, 3329023, 4194319,  5284493,  6658049,  8388617,  10568993, 13316089,
    0xFFFFFFFFu,
};

uint32_t QbxMapPickSize(size_t n) {
    for (const uint32_t* prime = s_anPrimes; *prime != 0xFFFFFFFFu; ++prime)
        if (*prime >= n) return *prime;
    // Past 13316089 the request itself is returned, prime or not, capped at 32 bits.
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

}  // namespace QBX
