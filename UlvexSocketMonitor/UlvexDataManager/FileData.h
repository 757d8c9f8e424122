// The cached contents of one file on the key: a byte buffer indexed by file offset and the runs of it that are valid.
#pragma once
#include <cstdint>

#include "QbxArray.h"
#include "QbxBuffer.h"

// Used by the slot's thread only (no lock).
class CFileData {
public:
    // Inclusive offsets whose bytes are held.
    struct RANGE {
        uint32_t first;
        uint32_t last;
    };
    // One run of a request that the cache does not hold.
    struct DATA {
        uint32_t offset;
        uint32_t length;
    };

    CFileData() = default;
    CFileData(const CFileData&) = delete;
    CFileData& operator=(const CFileData&) = delete;

    // The cached bytes from offset when [offset, offset + length - 1] is wholly held; otherwise
    // null, with every part of that interval that is not held appended to missing (the gaps
    // between held runs first, then the part before them, then the part after). Length 0 empties
    // missing and returns null. The pointer is valid until the next WriteFile.
    const unsigned char* ReadFile(uint32_t offset, uint32_t length, QBX::CQbxArray<DATA>& missing) const;

    // Stores the bytes at offset and records them as held; the buffer grows to the end of the
    // data rounded down to 1024, plus 1024. False for null data, length 0 or a run past 4 GiB.
    bool WriteFile(const unsigned char* data, uint32_t offset, uint32_t length);

    const QBX::CQbxArray<RANGE>& GetRanges() const { return m_ranges; }
    int GetBufferLength() const { return m_buffer.GetLength(); }

private:
    QBX::CBufferT<unsigned char> m_buffer;
    QBX::CQbxArray<RANGE> m_ranges;  // sorted by first, never overlapping or touching
};
