/*
 * Caches parts of a file in one buffer indexed by file offset, with a sorted list of the runs that
 * hold real data. A read either gets a pointer into the buffer or a list of gaps; the caller
 * fetches those, stores them with WriteFile and reads again.
 */
#include "FileData.h"

#include <cstring>

const unsigned char* CFileData::ReadFile(uint32_t offset, uint32_t length, QBX::CQbxArray<DATA>& missing) const {
    if (length == 0) {
        missing.RemoveAll();
        return nullptr;
    }
    const uint64_t first = offset;
    // 64-bit, so an offset near the top of the 32-bit range cannot wrap the end.
    const uint64_t last = first + length - 1;

    // The held runs that overlap the request, in order.
    size_t begin = m_ranges.GetCount(), end = begin;
    for (size_t i = 0; i < m_ranges.GetCount(); i++) {
        const RANGE& r = m_ranges[i];
        if (r.first <= last && first <= r.last) {
            if (begin == m_ranges.GetCount()) begin = i;
            end = i + 1;
        }
    }
    if (begin == end) {
        missing.Add(DATA{offset, length});
        return nullptr;
    }
    const RANGE& lo = m_ranges[begin];
    const RANGE& hi = m_ranges[end - 1];
    // One run must cover the whole request: touching runs are merged on write, so two runs always
    // have a gap between them.
    if (begin + 1 == end && lo.first <= first && last <= lo.last) return m_buffer.GetElements() + offset;

    auto add = [&missing](uint64_t f, uint64_t l) {
        missing.Add(DATA{static_cast<uint32_t>(f), static_cast<uint32_t>(l - f + 1)});
    };
    // With 0-9 and 20-29 held, a request for 5-34 adds {10, 10} here and {30, 5} below.
    for (size_t i = begin; i + 1 < end; i++) add(uint64_t(m_ranges[i].last) + 1, uint64_t(m_ranges[i + 1].first) - 1);
    if (lo.first > first) add(first, uint64_t(lo.first) - 1);
    if (hi.last < last) add(uint64_t(hi.last) + 1, last);
    return nullptr;
}

bool CFileData::WriteFile(const unsigned char* data, uint32_t offset, uint32_t length) {
    if (!data || length == 0) return false;
    const uint64_t end = uint64_t(offset) + length;
    if (end > 0x7FFFF000u) return false;  // the buffer's length is an int
    // An end of 1000 gives 1024 bytes, an end of exactly 1024 gives 2048.
    if (end > uint64_t(m_buffer.GetLength())) m_buffer.Truncate(int(end / 1024 * 1024 + 1024));
    unsigned char* buffer = m_buffer.GetBuffer(m_buffer.GetLength());
    std::memcpy(buffer + offset, data, length);

    RANGE merged{offset, static_cast<uint32_t>(end - 1)};
    bool touched = false;
    size_t at = 0;
    for (size_t i = 0; i < m_ranges.GetCount();) {
        const RANGE r = m_ranges[i];
        // The + 1 on both sides also joins runs that only touch: 0-9 and 10-19 become 0-19.
        if (uint64_t(r.first) <= uint64_t(merged.last) + 1 && uint64_t(r.last) + 1 >= merged.first) {
            if (!touched) at = i;  // the merged run takes the place of the first one it absorbs
            touched = true;
            if (r.first < merged.first) merged.first = r.first;
            if (r.last > merged.last) merged.last = r.last;
            // The next run moves into index i, so i must not advance.
            m_ranges.RemoveAt(i);
            continue;
        }
        i++;
    }
    if (!touched) {
        // Before the first run whose first is not below the new first, or at the end.
        at = m_ranges.GetCount();
        for (size_t i = 0; i < m_ranges.GetCount(); i++)
            if (m_ranges[i].first >= merged.first) {
                at = i;
                break;
            }
    }
    m_ranges.InsertAt(at, merged);
    return true;
}
