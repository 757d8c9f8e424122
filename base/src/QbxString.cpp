/*
 * Implements the string operations that rewrite or cut text: formatting, deleting, extracting,
 * replacing and trimming. Lengths are carried explicitly, and the buffer object handles sharing,
 * so writers get their pointer from it before they touch a character. Text that may overlap the
 * string's own storage is first put into a stack array or a CTempStrBuff, whose destructor frees
 * it even when a later step throws.
 */
#include "QbxString.h"

#include <cstring>

namespace QBX {

namespace {

// True when p points into the storage of s (its elements, its terminator or its spare room).
bool PointsInto(const CStringT& s, const char* p) {
    // Compared as integers, because ordering pointers into unrelated objects has no defined result
    // in C++.
    const uintptr_t b = reinterpret_cast<uintptr_t>(s.GetString());
    const uintptr_t e = b + static_cast<uintptr_t>(s.GetAllocLength()) + 1;
    const uintptr_t q = reinterpret_cast<uintptr_t>(p);
    return q >= b && q < e;
}

}  // namespace

void CStringT::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CStringT::FormatV(const char* format, va_list args) {
    if (!format) throw CQbxException(QBX_E_INVALIDARG);
    constexpr int kRoom = 1024;
    // The text is formatted apart from this string's storage first: an argument may be this
    // string's own text.
    char small[kRoom + 1];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // the second pass over long text.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {  // the C library could not format the arguments
        Empty();
        return;
    }
    // small has one byte more than kRoom, so a text of exactly 1024 characters is still complete
    // here.
    if (n <= kRoom) {
        if (GetAllocLength() < kRoom || m_buffer.GetData()->IsShared()) m_buffer.PrepareWrite2(kRoom);
        std::memcpy(m_buffer.GetBuffer(n), small, size_t(n));
        m_buffer.ReleaseBufferSetLength(n, 0);
        return;
    }
    if (n > QBX_MAX_BUFFER_LENGTH) throw CQbxException(QBX_E_OUTOFMEMORY);
    // Allocates n + 1 bytes, which leaves room for the terminator that vsnprintf writes.
    CTempStrBuff text(nullptr, n);
    std::vsnprintf(text.Get(), size_t(n) + 1, format, args);
    m_buffer.PrepareWrite2(n);
    std::memcpy(m_buffer.GetBuffer(n), text.Get(), size_t(n));
    m_buffer.ReleaseBufferSetLength(n, 0);
}

int CStringT::Delete(int index, int count) {
    if (index < 0) index = 0;
    if (count < 0) count = 0;
    const int len = GetLength();
    if (index >= len) return len;
    // Written as a subtraction because index + count could overflow for a huge count.
    if (count > len - index) count = len - index;
    if (count <= 0) return len;
    char* p = m_buffer.GetBuffer(len);  // private; forked at the current length when shared
    // The extra byte carries the terminator along. Deleting 2 at index 1 of "abcdef" moves 4
    // bytes, "def" and its NUL, and leaves "adef".
    std::memmove(p + index, p + index + count, size_t(len - index - count) + 1);
    m_buffer.SetLength(len - count);
    return len - count;
}

// Out-of-range arguments are clamped, not refused: Mid(2, 10) of "hello" gives "llo", and a start
// beyond the end gives an empty string.
CStringT CStringT::Mid(int first, int count) const {
    const int requested = first;
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    const int len = GetLength();
    IQbxBufferMgr* mgr = m_buffer.GetManager()->Clone();
    if (first > len) return CStringT(mgr);
    if (count > len - first) count = len - first;
    if (requested <= 0 && count == len) return *this;
    return CStringT(GetString() + first, count, mgr);
}

int CStringT::Replace(const char* old, const char* replacement) {
    if (!old || !*old || IsEmpty()) return 0;
    if (!replacement) replacement = "";
    // Arguments that lie inside this string are copied before the string changes.
    CTempStrBuff oldCopy(PointsInto(*this, old) ? old : nullptr, -1);
    CTempStrBuff replacementCopy(PointsInto(*this, replacement) ? replacement : nullptr, -1);
    // Get() is null for an argument that lay outside this string, which is then used where it is.
    if (oldCopy.Get()) old = oldCopy.Get();
    if (replacementCopy.Get()) replacement = replacementCopy.Get();

    const size_t oldLen = std::strlen(old);
    const size_t newPartLen = std::strlen(replacement);
    const int len = GetLength();
    if (oldLen > size_t(len)) return 0;

    // First pass: count the occurrences, through embedded NUL characters up to the length.
    long long count = 0;
    const char* s = GetString();
    for (size_t i = 0; i + oldLen <= size_t(len);) {
        const void* hit = memmem(s + i, size_t(len) - i, old, oldLen);
        if (!hit) break;
        count++;
        // Steps over the whole match, so occurrences do not overlap: "aa" is found once in "aaa".
        i = size_t(static_cast<const char*>(hit) - s) + oldLen;
    }
    if (count == 0) return 0;

    // For "a-b-c" with "-" replaced by "--" this is 5 + 2 * (2 - 1) = 7.
    const long long newLen = len + count * (static_cast<long long>(newPartLen) - static_cast<long long>(oldLen));
    if (newLen > QBX_MAX_BUFFER_LENGTH) throw CQbxException(QBX_E_OUTOFMEMORY);
    // Sized for the longer of the old and new text, since the second pass starts with the whole
    // old text in place.
    char* p = m_buffer.GetBuffer(newLen > len ? int(newLen) : len);

    // Second pass, in place: the search goes on behind each inserted replacement.
    size_t cur = size_t(len), pos = 0;
    for (long long k = 0; k < count; k++) {
        // Always finds a match: the text behind pos is still the original, searched in the same
        // order as in the first pass.
        char* hit = static_cast<char*>(memmem(p + pos, cur - pos, old, oldLen));
        const size_t at = size_t(hit - p);
        std::memmove(hit + newPartLen, hit + oldLen, cur - at - oldLen + 1);
        std::memcpy(hit, replacement, newPartLen);
        cur = cur - oldLen + newPartLen;
        // Skipping the inserted text keeps a replacement that contains old from being replaced
        // again.
        pos = at + newPartLen;
    }
    m_buffer.SetLength(int(newLen));
    return int(count);
}

CStringT& CStringT::TrimRight() {
    const int len = GetLength();
    const char* s = GetString();
    int end = len;
    while (end > 0 && ChTraitsCRT<char>::IsSpace(s[end - 1])) end--;
    if (end != len) m_buffer.Truncate(end);
    return *this;
}

// A negative n means the length of text, or no allocation when text is null. With n given, text
// must have n readable bytes; a null text gives n + 1 zero bytes.
CTempStrBuff::CTempStrBuff(const char* text, int n) : m_psz(nullptr) {
    size_t len;
    if (n < 0) {
        if (!text) return;
        len = std::strlen(text);
    } else {
        len = size_t(n);
    }
    m_psz = static_cast<char*>(_qbxMemoryManager->Allocate(len + 1));
    if (!m_psz) throw CQbxException(QBX_E_OUTOFMEMORY);
    if (text) {
        std::memcpy(m_psz, text, len);
        m_psz[len] = '\0';
    } else {
        std::memset(m_psz, 0, len + 1);
    }
}

CTempStrBuff::~CTempStrBuff() {
    if (m_psz) _qbxMemoryManager->Free(m_psz);
}

}  // namespace QBX
