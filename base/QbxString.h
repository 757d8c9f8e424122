// The base library's narrow string on the copy-on-write char buffer, a temporary C-string copy
// and two small file utilities.
#pragma once
#include <cstdarg>
#include <cstdio>

#include "QbxBuffer.h"
#include "QbxTraits.h"

namespace QBX {

// A text held in a copy-on-write buffer: always NUL-terminated, and it may contain embedded NUL
// characters (the length counts them). A string and the strings that share its buffer belong to
// one thread at a time.
template <class T>
class CSimpleStringT {
public:
    CSimpleStringT() {}
    explicit CSimpleStringT(IQbxBufferMgr* mgr) : m_buffer(mgr) {}
    CSimpleStringT(const T* text, int n, IQbxBufferMgr* mgr) : m_buffer(text, n, mgr) {}

    int GetLength() const { return m_buffer.GetLength(); }
    int GetAllocLength() const { return m_buffer.GetAllocLength(); }
    bool IsEmpty() const { return m_buffer.IsEmpty(); }
    const T* GetString() const { return m_buffer.GetElements(); }
    operator const T*() const { return m_buffer.GetElements(); }
    void Empty() { m_buffer.Empty(); }

    // Private room for at least n characters for direct writing; ReleaseBuffer then sets the
    // length (-1: up to the first NUL).
    T* GetBuffer(int n) { return m_buffer.GetBuffer(n); }
    void ReleaseBuffer(int n = -1) {
        if (n < 0) n = int(std::strlen(m_buffer.GetElements()));
        m_buffer.ReleaseBufferSetLength(n, 0);
    }

    // The buffer itself, for code that hands it to a buffer interface.
    const CSimpleBufferT<T>& GetBufferObject() const { return m_buffer; }

protected:
    CSimpleBufferT<T> m_buffer;
};

class CStringT : public CSimpleStringT<char> {
public:
    CStringT() {}
    CStringT(const char* text) { SetString(text); }  // NOLINT: implicit, as texts are passed
    CStringT(const char* text, int n, IQbxBufferMgr* mgr) : CSimpleStringT<char>(text, n, mgr) {}
    explicit CStringT(IQbxBufferMgr* mgr) : CSimpleStringT<char>(mgr) {}

    CStringT& operator=(const char* text) {
        SetString(text);
        return *this;
    }
    CStringT& operator+=(const char* text) {
        Append(text);
        return *this;
    }

    // The text (the empty string for null); text may lie inside this string.
    void SetString(const char* text) {
        if (!text) {
            Empty();
            return;
        }
        m_buffer.SetCBuffer(text, int(std::strlen(text)));
    }
    // Appends strlen(text) characters (none for null); text may lie inside this string.
    void Append(const char* text) {
        if (text) m_buffer.Append(text, int(std::strlen(text)));
    }
    void Append(const char* text, int n) { m_buffer.Append(text, n); }

    // printf-style; a null format throws 0x80070057. The string becomes private with room for at
    // least 1024 characters and grows to the full length of longer texts. The arguments may
    // include this string's own text.
    __attribute__((format(printf, 2, 3))) void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);

    // Deletes count characters from index (both clamped); returns the new length.
    int Delete(int index, int count = 1);
    // count characters from first (both clamped); the whole string shares this buffer.
    CStringT Mid(int first, int count) const;
    CStringT Mid(int first) const { return Mid(first, GetLength()); }
    // Replaces every non-overlapping occurrence of old, left to right; returns how many.
    int Replace(const char* old, const char* replacement);
    // Cuts the white space at the end of the text.
    CStringT& TrimRight();
};

// A NUL-terminated copy of a text, allocated from _qbxMemoryManager and freed through it.
class CTempStrBuff {
public:
    // n < 0 with a text: strlen(text). A null text gives n + 1 zero bytes; a negative n with a
    // null text holds null.
    CTempStrBuff(const char* text, int n);
    ~CTempStrBuff();
    CTempStrBuff(const CTempStrBuff&) = delete;
    CTempStrBuff& operator=(const CTempStrBuff&) = delete;

    char* Get() const { return m_psz; }
    operator char*() const { return m_psz; }

private:
    char* m_psz;
};

// A C-library stream, closed when the object ends.
class CFile {
public:
    explicit CFile(FILE* fp = nullptr) : m_fp(fp) {}
    ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool Open(const char* path, const char* mode);
    void Close();
    FILE* GetStream() const { return m_fp; }
    // The size of the file, leaving the position where it was; 0x80004005 when the position
    // cannot be read or moved.
    uint32_t GetSize(unsigned long long& size);

private:
    FILE* m_fp;
};

template <class T>
struct FileHelperT;

template <>
struct FileHelperT<char> {
    // Reads the whole file (opened "rb+") into data; false when it cannot be opened or is larger
    // than a buffer can hold (data unchanged then). A short read leaves the bytes read.
    static bool GetAllData(const char* path, CBufferT<unsigned char>& data);
};

}  // namespace QBX
