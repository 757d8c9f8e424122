// tag_H_DATA: the buffer through which every operation of the PKCS#11 client passes data.
#pragma once
#include <cstdint>

// In: data points to the buffer and length is its capacity (or the length of the data given);
// out: length is the number of bytes written or needed. A null data asks for the length only
// where an operation says so.
struct tag_H_DATA {
    unsigned char* data = nullptr;
    uint64_t length = 0;
};
