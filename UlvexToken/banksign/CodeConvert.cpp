// iconv wrapper for the glyph transfer.
#include "CodeConvert.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Bytes written to out, or -1.
long Convert(const char* from, const char* to, const char* in, int length, char* out, int capacity) {
    if (in == nullptr || out == nullptr || length < 0 || capacity < 0) return -1;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "iconv_open error: %s\n", std::strerror(errno));
        return -1;
    }
    // Output is limited to twice the input length even in a larger buffer; a result that needs
    // more makes iconv fail.
    const int room = capacity < 2 * length ? capacity : 2 * length;
    std::memset(out, 0, static_cast<size_t>(capacity));
    char* src = const_cast<char*>(in);
    size_t srcLeft = static_cast<size_t>(length);
    char* dst = out;
    size_t dstLeft = static_cast<size_t>(room);
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Saved at once because iconv_close may change errno before the message is printed.
    const int err = errno;
    iconv_close(cd);
    // A positive result counts characters converted irreversibly and is no error; unread input is
    // one.
    if (r == static_cast<size_t>(-1) || srcLeft != 0) {
        std::fprintf(stderr, "iconv error: %s\n", std::strerror(err));
        return -1;
    }
    return static_cast<long>(room - static_cast<int>(dstLeft));
}

}  // namespace

int code_convert(const char* from, const char* to, const char* in, int length, char* out, int capacity) {
    // An empty input converts to 0 bytes and still counts as success.
    return Convert(from, to, in, length, out, capacity) < 0 ? 0 : 1;
}

bool ConvertChar2(const char* from, const char* to, const unsigned char* in, unsigned char* out) {
    char buf[4];
    // Two input bytes must give exactly two output bytes: a character that takes three in UTF-8 is
    // refused and out stays untouched.
    if (Convert(from, to, reinterpret_cast<const char*>(in), 2, buf, sizeof buf) != 2) return false;
    out[0] = static_cast<unsigned char>(buf[0]);
    out[1] = static_cast<unsigned char>(buf[1]);
    return true;
}
