// Character traits: the low-level text functions under strings and the trace log.
#pragma once
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace QBX {

template <class T>
struct ChTraitsEx;

template <>
struct ChTraitsEx<char> {
    // printf-style into dest: at most size - 1 characters and a NUL; returns the characters
    // stored (never more than size - 1, 0 when size <= 0).
    static int FormatNPV(char* dest, int size, const char* format, va_list args) {
        if (!dest || size <= 0) return 0;
        int n = std::vsnprintf(dest, static_cast<size_t>(size), format, args);
        if (n < 0) {
            dest[0] = '\0';
            return 0;
        }
        return n < size ? n : size - 1;
    }
    __attribute__((format(printf, 3, 4))) static int FormatNP(char* dest, int size, const char* format, ...) {
        va_list args;
        va_start(args, format);
        int n = FormatNPV(dest, size, format, args);
        va_end(args);
        return n;
    }
};

struct StrTraitQBX {
    // 2 * n upper-case hex digits, high half first; no terminator.
    static void HexStringFromBytes(char* dest, const unsigned char* bytes, int n) {
        static const char digits[] = "0123456789ABCDEF";
        if (!dest || n <= 0) return;
        for (int i = 0; i < n; i++) {
            dest[2 * i] = digits[bytes[i] >> 4];
            dest[2 * i + 1] = digits[bytes[i] & 15];
        }
    }
};

template <class T>
struct ChTraitsCRT;

template <>
struct ChTraitsCRT<char> {
    static bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
    static char* StringUppercase(char* s) {
        if (!s) return s;
        for (char* p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        return s;
    }
    // Compares the upper-case forms of a and b as strcmp does (negative, 0 or positive). The same
    // result as copying both, upper-casing the copies and comparing them, without the copies.
    static int StringCompareIgnore(const char* a, const char* b) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
        const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
        for (;; ++p, ++q) {
            const int c = std::toupper(*p), d = std::toupper(*q);
            if (c != d || c == 0) return c - d;
        }
    }
};

}  // namespace QBX
