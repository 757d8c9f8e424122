// The container-name records the PKCS#11 client lists: [2-byte big-endian length][name], back to
// back.
#pragma once
#include <cstdint>
#include <string>

namespace UlvexTools {

// Calls fn(name) for each record that lies whole inside the first length bytes of a buffer of
// capacity bytes (a length beyond the capacity reaches only as far as the buffer); the walk ends at
// the first record that does not.
template <class F>
void WalkNameRecords(const unsigned char* data, uint64_t length, uint64_t capacity, F fn) {
    const uint64_t end = length < capacity ? length : capacity;
    for (uint64_t offset = 0; offset + 2 <= end;) {
        const uint64_t size = (uint64_t(data[offset]) << 8) | data[offset + 1];
        if (size > end - offset - 2) return;
        fn(std::string(reinterpret_cast<const char*>(data + offset + 2), size));
        offset += 2 + size;
    }
}

}  // namespace UlvexTools
