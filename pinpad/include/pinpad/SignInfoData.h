// The signature-information record that the signature confirmation reads through tagPADPARAM's
// signInfo pointer (packed, host byte order).
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The token library's signature-information record (56 bytes).
struct _S_QELB_PINPADDATA {
    uint32_t timeout;          // not read by the PIN pad
    uint32_t langIndex;        // not read
    uint32_t encoding;         // non-zero: the document is UTF-8, else GB 18030
    uint32_t pad0C;
    char* displayText;         // not read
    uint32_t docLength;
    uint32_t pad1C;
    unsigned char* document;   // the signature-information document
    uint32_t highlightFlag;
    uint32_t pad2C;
    char* highlightText;       // NUL-terminated
};

#pragma pack(pop)

static_assert(sizeof(_S_QELB_PINPADDATA) == 56, "_S_QELB_PINPADDATA size");
static_assert(offsetof(_S_QELB_PINPADDATA, encoding) == 8, "encoding");
static_assert(offsetof(_S_QELB_PINPADDATA, displayText) == 16, "display text");
static_assert(offsetof(_S_QELB_PINPADDATA, docLength) == 24, "document length");
static_assert(offsetof(_S_QELB_PINPADDATA, document) == 32, "document");
static_assert(offsetof(_S_QELB_PINPADDATA, highlightFlag) == 40, "highlight flag");
static_assert(offsetof(_S_QELB_PINPADDATA, highlightText) == 48, "highlight text");
