/*
 * Converts between bytes and Base64 text with OpenSSL's EVP encoder, which breaks the text into
 * lines of 64 characters. The two encoding functions return 0 in every case and report through
 * textLength, whereas the decoder returns 1 on success and 0 on failure.
 */
#include "OsslBase64.h"

#include <openssl/evp.h>

namespace {

// Encodes data in pieces of at most `piece` bytes with one encoder; returns the characters written.
unsigned Encode(const unsigned char* data, int length, char* text, int piece) {
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx) return 0;
    EVP_EncodeInit(ctx);
    auto* out = reinterpret_cast<unsigned char*>(text);
    unsigned total = 0;
    for (int done = 0; done < length;) {
        // The encoder carries incomplete lines from one call to the next, so the piece size does
        // not change the text.
        int n = length - done < piece ? length - done : piece;
        int w = 0;
        EVP_EncodeUpdate(ctx, out + total, &w, data + done, n);
        total += static_cast<unsigned>(w);
        done += n;
    }
    int w = 0;
    // Ends a partial line with a newline and a NUL. The NUL needs room but is not counted: 3 input
    // bytes give 4 characters and a newline, so 5.
    EVP_EncodeFinal(ctx, out + total, &w);
    total += static_cast<unsigned>(w);
    EVP_ENCODE_CTX_free(ctx);
    return total;
}

}  // namespace

extern "C" {

int Ossl_Base64Encode(const unsigned char* data, int length, char* text, unsigned* textLength) {
    unsigned n = (data && text && length > 0) ? Encode(data, length, text, length) : 0;
    if (textLength) *textLength = n;
    return 0;
}

int Ossl_Base64Decode(const char* text, int length, unsigned char* data, int* dataLength) {
    if (!text || !data || !dataLength || length < 0) return 0;
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx) return 0;
    EVP_DecodeInit(ctx);
    int n1 = 0, n2 = 0;
    // Update returns 1 or 0 when the text is acceptable and -1 on an error, hence the comparison
    // with zero.
    int ok = EVP_DecodeUpdate(ctx, data, &n1, reinterpret_cast<const unsigned char*>(text), length) >= 0 &&
             EVP_DecodeFinal(ctx, data + n1, &n2) == 1;
    EVP_ENCODE_CTX_free(ctx);
    if (!ok) return 0;
    *dataLength = n1 + n2;
    return 1;
}

int Ossl_Base64_P7_FileData(const unsigned char* data, int length, char* text, unsigned* textLength) {
    unsigned n = (data && text && length > 0) ? Encode(data, length, text, 51200) : 0;
    // Adds to the caller's count instead of replacing it, so *textLength must hold a value
    // beforehand.
    if (textLength) *textLength += n;
    return 0;
}

}  // extern "C"
