// The object store's header on the key (file 0xA312): magic, key numbers, block bitmap, layout and
// the 46-entry directory (packed, little-endian).
#pragma once
#include <cstddef>
#include <cstdint>

enum : unsigned {
    TOKEN_HEADER_FILE = 0xA312,     // ULVEX_INSIDE_FILE_OBJHEADER
    ULVEX_INSIDE_FILE_PRIVOBJ = 0xA313,
    ULVEX_INSIDE_FILE_PUBOBJ = 0xA314,
    ULVEX_INSIDE_FILE_CERTS = 0xA316,
    TOKEN_OBJECT_COUNT = 46,
    TOKEN_HEADER_FIXED = 44,        // bytes before the directory
    TOKEN_HEADER_SIZE = 228,
    TOKEN_BITMAP_BYTES = 32,
    TOKEN_MAX_CHAIN = 256,
    TOKEN_MAGIC = 0x4D5D,
    TOKEN_MAGIC_508Q = 0x4C5D,
    TOKEN_LAYOUT_508Q = 0x60,       // 128-byte blocks, split 24
};

#pragma pack(push, 1)

struct _STOKEN_OBJECT_ENTRY {
    uint8_t flags;       // 0 free; bit 0 private; other bits the caller's type mask
    uint8_t firstBlock;  // 0: no blocks yet
    uint16_t length;
};

struct _STOKEN_OBJECTS_HEADER {
    uint16_t magic;
    uint16_t keyMask;       // bit n-1: internal key pair n is taken
    uint16_t importedKey;   // number of the key pair imported last, 0 none
    uint16_t lastEntry;     // number (1..46) of the entry allocated last, 0 none
    uint8_t bitmap[TOKEN_BITMAP_BYTES];  // bytes 0..S-1 public file, S..31 private file
    uint16_t layout;        // low byte: bits 0-1 == 1 256-byte blocks, else 128; bits 2-7 split S
    uint16_t reserved;
    _STOKEN_OBJECT_ENTRY entries[TOKEN_OBJECT_COUNT];  // entry k (1..46) is entries[k - 1]
};

#pragma pack(pop)

static_assert(sizeof(_STOKEN_OBJECT_ENTRY) == 4, "directory entry size");
static_assert(sizeof(_STOKEN_OBJECTS_HEADER) == TOKEN_HEADER_SIZE, "store header size");
static_assert(offsetof(_STOKEN_OBJECTS_HEADER, keyMask) == 2, "key-number mask");
static_assert(offsetof(_STOKEN_OBJECTS_HEADER, importedKey) == 4, "imported key");
static_assert(offsetof(_STOKEN_OBJECTS_HEADER, lastEntry) == 6, "last used entry");
static_assert(offsetof(_STOKEN_OBJECTS_HEADER, bitmap) == 8, "block bitmap");
static_assert(offsetof(_STOKEN_OBJECTS_HEADER, layout) == 40, "layout word");
static_assert(offsetof(_STOKEN_OBJECTS_HEADER, entries) == TOKEN_HEADER_FIXED, "directory");

// Bytes of the header prefix that covers directory entry index (0: the fixed part only).
inline unsigned TokenHeaderPrefix(unsigned index) { return TOKEN_HEADER_FIXED + 4 * index; }
