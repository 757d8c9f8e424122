// A walker that splits a byte buffer of tag-length-value items into item descriptors.
#pragma once
#include <cstdint>

#include "QbxBuffer.h"

namespace QBX {

// One parsed item; value points into the parsed buffer (nothing is copied, so that buffer must
// outlive the items and stay unchanged).
struct TLVITEM {
    uint32_t tag;
    uint32_t length;
    const unsigned char* value;
};
static_assert(sizeof(TLVITEM) == 16, "item layout");

// Item stream: items back to back, each a little-endian u32 tag, a little-endian u32 value
// length and exactly that many value bytes; the stream ends exactly at the end of the buffer.
template <class T>
class CTLVFinderT {
public:
    // Parses buf; a truncated header, a value that runs past the end or an empty buffer throws
    // 0x8007000D.
    explicit CTLVFinderT(const CBufferT<unsigned char>& buf) {
        if (!TryParse(buf.GetElements(), static_cast<unsigned>(buf.GetLength()))) {
            m_items.Empty();
            throw CQbxException(QBX_E_INVALIDDATA);
        }
    }

    // Appends the items of data[0, length) to m_items; false when an item's header or value does
    // not fit in what is left, or when length is 0. Nothing is read outside data[0, length).
    virtual bool TryParse(const unsigned char* data, unsigned length) {
        size_t offset = 0;
        while (offset < length) {
            const size_t left = length - offset;
            if (left < 8) return false;
            const unsigned char* p = data + offset;
            T item{};
            item.tag = ReadU32(p);
            item.length = ReadU32(p + 4);
            if (item.length > left - 8) return false;
            item.value = p + 8;
            m_items.Append(&item, 1);
            offset += 8 + static_cast<size_t>(item.length);
        }
        return length != 0;
    }

    // The items: its length is the item count, and an all-zero item follows the last one.
    CSimpleBufferT<T> m_items;

    int GetCount() const { return m_items.GetLength(); }
    const T& operator[](int i) const { return m_items.GetElements()[i]; }

private:
    static uint32_t ReadU32(const unsigned char* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};

}  // namespace QBX
