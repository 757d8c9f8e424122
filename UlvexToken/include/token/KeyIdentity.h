// Which key a slot serves: the key's serial and the monitor's count of that opening. A slot id
// alone is reused for the next key plugged, and for the same key plugged again.
#pragma once
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct P11_KEY_IDENTITY {
    uint8_t serial[16];
    uint32_t plugCount;  // 0 from a monitor that does not count openings
};
#pragma pack(pop)
static_assert(sizeof(P11_KEY_IDENTITY) == 20, "key identity");

inline bool P11_SameKey(const P11_KEY_IDENTITY& a, const P11_KEY_IDENTITY& b) {
    return a.plugCount == b.plugCount && std::memcmp(a.serial, b.serial, sizeof a.serial) == 0;
}
