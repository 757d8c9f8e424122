// Byte scans over a span of known length, shared by the element and attribute parsers.
#pragma once
#include <cstddef>
#include <cstring>

namespace xmlmodel {

constexpr size_t npos = static_cast<size_t>(-1);

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// First index of c in [from, end), or npos.
inline size_t FindFirst(const char* s, size_t from, size_t end, char c) {
    if (from >= end) return npos;
    const void* hit = std::memchr(s + from, c, end - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s) : npos;
}

// Last index of c in [from, end), or npos.
inline size_t FindLast(const char* s, size_t from, size_t end, char c) {
    for (size_t i = end; i > from; i--)
        if (s[i - 1] == c) return i - 1;
    return npos;
}

// Narrows [begin, end) past leading and trailing blanks.
inline void Trim(const char* s, size_t& begin, size_t& end) {
    while (begin < end && IsBlank(s[begin])) begin++;
    while (end > begin && IsBlank(s[end - 1])) end--;
}

// Copies at most size - 1 bytes of text (stopping at a zero byte) into a field and terminates it.
inline void CopyField(char* field, size_t size, const char* text, long length) {
    size_t n = 0;
    if (text && length > 0) n = strnlen(text, static_cast<size_t>(length) < size - 1 ? static_cast<size_t>(length) : size - 1);
    if (n) std::memcpy(field, text, n);
    field[n] = 0;
}

}  // namespace xmlmodel
