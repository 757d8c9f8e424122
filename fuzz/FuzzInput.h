// A fuzz input read from the front: bytes, and runs of bytes; past its end every byte reads 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct FuzzInput {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    bool Empty() const { return n == 0; }
    // Up to count bytes, fewer at the end.
    std::string Bytes(size_t count) {
        if (count > n) count = n;
        std::string s(reinterpret_cast<const char*>(p), count);
        p += count;
        n -= count;
        return s;
    }
};
