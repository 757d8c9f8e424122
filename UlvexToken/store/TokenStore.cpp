/*
 * Keeps up to 46 objects in two files on the key, one public and one private, as chains of
 * fixed-size blocks. The first byte of a block names the next one, and 0 ends the chain. A caller
 * loads the header, sets an entry's flags and length, writes or deletes the object, and then saves
 * the header: the object and bitmap functions change it in memory only. Bit 0 of the flags picks
 * the file and its share of the bitmap. File number 0 means the file selected last, so each object
 * function selects its file before it touches a block.
 */
#include "TokenStore.h"

#include <algorithm>
#include <cstring>

#include "UlvexStatus.h"

using namespace Ulvex;

namespace {

// Highest block identifier of the file of flags in this layout.
unsigned int MaxBlockId(const TokenLayout& l, unsigned int flags) {
    // One bitmap byte covers eight blocks. With a split of 24 the public file has blocks 1 to 192
    // and the private file, with the other 8 bytes, 1 to 64.
    return 8 * ((flags & 1) ? static_cast<unsigned int>(TOKEN_BITMAP_BYTES) - l.split : l.split);
}

// Block numbers start again at 1 in each file, so the private file needs this offset into the
// shared bitmap.
unsigned int FirstBitmapByte(const TokenLayout& l, unsigned int flags) { return (flags & 1) ? l.split : 0; }

// True for bytes that are all 00 or all FF, as in storage never written. An empty range counts as
// uniform, which happens when a header is read without its directory.
bool Uniform(const unsigned char* p, size_t n) {
    if (n == 0) return true;
    if (p[0] != 0x00 && p[0] != 0xFF) return false;
    return std::all_of(p, p + n, [&](unsigned char b) { return b == p[0]; });
}

// The top byte is widened before the shift, because a value of 0x80 or more shifted by 24 would
// not fit an int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Entries are numbered from 1, so 0 and anything above 46 give null, as does a missing header.
// Callers turn that into ULVEX_E_BADARG.
_STOKEN_OBJECT_ENTRY* Entry(_STOKEN_OBJECTS_HEADER* header, unsigned int index) {
    if (!header || index < 1 || index > TOKEN_OBJECT_COUNT) return nullptr;
    return &header->entries[index - 1];
}

// Blocks the chain of an entry must have: at least one once it has a first block.
unsigned int ChainLength(const _STOKEN_OBJECTS_HEADER& header, const _STOKEN_OBJECT_ENTRY& e) {
    // An object of length 0 needs no blocks by the count alone, but if it already has a first
    // block, that one still has to be walked and released.
    return std::max(1u, TokenBlockCount(header, e.length));
}

// Follows an existing chain by its link bytes (2-byte reads of the file selected last) and checks
// it: the count the length needs, every id inside its file, no id twice.
uint32_t WalkChain(CTokenStoreFiles& files, const _STOKEN_OBJECTS_HEADER& header, const _STOKEN_OBJECT_ENTRY& e,
                   unsigned char ids[TOKEN_MAX_CHAIN], unsigned int* count) {
    const TokenLayout l = TokenStoreLayout(header);
    const unsigned int n = ChainLength(header, e), maxId = MaxBlockId(l, e.flags);
    if (n > TOKEN_MAX_CHAIN) return ULVEX_E_NOTFOUND;
    // Indexed by block number, which starts at 1 and can reach 256, hence the extra element.
    bool seen[TOKEN_MAX_CHAIN + 1] = {};
    unsigned int id = e.firstBlock;
    for (unsigned int i = 0; i < n; ++i) {
        // The range is tested first, since id is also the index into seen. A repeated number means
        // a loop in the chain.
        if (id < 1 || id > maxId || seen[id]) return ULVEX_E_NOTFOUND;
        seen[id] = true;
        ids[i] = static_cast<unsigned char>(id);
        // The link of the last block is not read here. The length decides where the chain ends.
        if (i + 1 == n) break;
        unsigned char link[2];
        if (uint32_t r = files.Read(0, (id - 1) * l.blockSize, 2, link)) return r;
        id = link[0];
        if (id == 0) return ULVEX_E_NOTFOUND;  // shorter than the length says
    }
    *count = n;
    return 0;
}

}  // namespace

TokenLayout TokenStoreLayout(const _STOKEN_OBJECTS_HEADER& header) {
    const unsigned int byte = header.layout & 0xFF;
    TokenLayout l;
    // A layout byte of 0x60 gives 128-byte blocks and a split of 24, and 0x41 gives 256-byte
    // blocks and a split of 16.
    l.blockSize = (byte & 3) == 1 ? 256 : 128;
    // One byte of each block is the link, which leaves 127 or 255 for data.
    l.payload = l.blockSize - 1;
    // Six bits can hold up to 63, but the bitmap has 32 bytes. The limit keeps the private file's
    // share from going below zero.
    l.split = std::min(byte >> 2, static_cast<unsigned int>(TOKEN_BITMAP_BYTES));
    return l;
}

unsigned int TokenBlockCount(const _STOKEN_OBJECTS_HEADER& header, unsigned int length) {
    const unsigned int p = TokenStoreLayout(header).payload;
    // Rounds up: with 127 bytes a block, 127 bytes take one block, 128 take two and 0 take none.
    return (length + p - 1) / p;
}

void TokenFreshLayout(const _S_DEV_CONFIG& config, uint16_t* magic, uint16_t* layout) {
    if (std::memcmp(config.customId, "508Q", 4) == 0) {
        *magic = TOKEN_MAGIC_508Q;
        *layout = 0;
        return;
    }
    const unsigned char* base = reinterpret_cast<const unsigned char*>(&config);
    // Held in 64 bits so that the sums below cannot wrap, whatever the two 32-bit values are.
    const uint64_t u = Le32(base + 164 + 128), r = Le32(base + 164 + 136);
    uint64_t split;
    unsigned int big;
    if (u + r + 4096 <= 32768) {
        // A bitmap byte maps 1024 bytes of 128-byte blocks. With u = 16384 and r = 8192 the sum is
        // 28672, so small blocks are used, and the split is 17920 / 1024 = 17.
        split = (u + 1536) / 1024;
        big = 0;
    } else {
        // With 256-byte blocks a bitmap byte maps 2048 bytes, so for u = 32768 the split is 35840
        // / 2048 = 17.
        split = (u + 3072) / 2048;
        big = 1;
    }
    // A public area larger than the bitmap can map gets the whole bitmap.
    split = std::min<uint64_t>(split, TOKEN_BITMAP_BYTES);
    *magic = TOKEN_MAGIC;
    *layout = static_cast<uint16_t>(4 * split + big);
}

uint32_t X_ReadTokenHeader(CTokenStoreFiles& files, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                           signed char* flag, const _S_DEV_CONFIG* config) {
    (void)flag;
    if (!header) return ULVEX_E_BADARG;
    count = std::min(count, static_cast<unsigned int>(TOKEN_OBJECT_COUNT));
    // Only the part up to entry count is read: 44 bytes for 0, 64 for 5 and 228 for all 46.
    const unsigned int prefix = TokenHeaderPrefix(count);
    unsigned char* raw = reinterpret_cast<unsigned char*>(header);
    // Entries beyond the part read come out as zero and so look free. A caller that needs them has
    // to ask for a larger count.
    std::memset(raw, 0, TOKEN_HEADER_SIZE);
    if (uint32_t r = files.Read(TOKEN_HEADER_FILE, 0, prefix, raw)) return r;
    // The two valid magics differ only in bit 8, so setting it lets one comparison accept both.
    if ((header->magic | 0x100) != TOKEN_MAGIC) {
        // Rebuilt only when nothing in it looks used: mask, bitmap and the directory read.
        const bool blank = (header->keyMask == 0 || header->keyMask == 0xFFFF) &&
                           Uniform(header->bitmap, TOKEN_BITMAP_BYTES) &&
                           Uniform(raw + TOKEN_HEADER_FIXED, prefix - TOKEN_HEADER_FIXED);
        // An unknown magic over data that looks used is refused, because a fresh header would lose
        // the objects it describes.
        if (!blank) return ULVEX_E_FAIL;
        if (!config) return ULVEX_E_BADARG;
        std::memset(raw, 0, TOKEN_HEADER_SIZE);
        TokenFreshLayout(*config, &header->magic, &header->layout);
        // The whole header is written, not just the part read, so that the directory on the key is
        // zero to its end.
        if (uint32_t r = files.Update(TOKEN_HEADER_FILE, 0, TOKEN_HEADER_SIZE, raw)) return r;
    }
    // Runs after a load and after a rebuild alike, and keeps the high byte of the word.
    if (header->magic == TOKEN_MAGIC_508Q) header->layout = (header->layout & 0xFF00) | TOKEN_LAYOUT_508Q;
    return 0;
}

uint32_t X_WriteTokenHeader(CTokenStoreFiles& files, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                            signed char full) {
    if (!header) return ULVEX_E_BADARG;
    // Without full, entries above count are not saved. A change to entry 5 needs a count of at
    // least 5, which writes 64 bytes.
    const unsigned int length =
        full ? TOKEN_HEADER_SIZE : TokenHeaderPrefix(std::min(count, static_cast<unsigned int>(TOKEN_OBJECT_COUNT)));
    return files.Update(TOKEN_HEADER_FILE, 0, length, reinterpret_cast<unsigned char*>(header));
}

// Finds the lowest free blocks for a length but does not mark them: X_SetBlockIDs does that. With
// a first bitmap byte of 0x07, two blocks give the numbers 4 and 5. No terminating zero is added,
// so the caller clears the array beforehand. When room runs out, ids already holds the blocks
// found so far.
uint32_t X_GetBlockIDs(unsigned int flags, unsigned int length, unsigned char* ids, _STOKEN_OBJECTS_HEADER* header) {
    if (!ids || !header) return ULVEX_E_BADARG;
    const TokenLayout l = TokenStoreLayout(*header);
    const unsigned int n = TokenBlockCount(*header, length);
    if (n > TOKEN_MAX_CHAIN) return ULVEX_E_NOROOM;
    const unsigned int first = FirstBitmapByte(l, flags), bytes = MaxBlockId(l, flags) / 8;
    unsigned int found = 0;
    for (unsigned int j = 0; j < bytes && found < n; ++j) {
        const unsigned char b = header->bitmap[first + j];
        if (b == 0xFF) continue;
        for (unsigned int bit = 0; bit < 8 && found < n; ++bit)
            if (!(b & (1u << bit))) ids[found++] = static_cast<unsigned char>(8 * j + bit + 1);
    }
    return found == n ? 0u : static_cast<uint32_t>(ULVEX_E_NOROOM);
}

// Marks the listed blocks as taken, or as free when bit 31 of flags is set. The list ends at the
// first 0 or after 256 numbers.
uint32_t X_SetBlockIDs(unsigned int flags, const unsigned char* ids, _STOKEN_OBJECTS_HEADER* header) {
    if (!ids || !header) return ULVEX_E_BADARG;
    const TokenLayout l = TokenStoreLayout(*header);
    const unsigned int first = FirstBitmapByte(l, flags), maxId = MaxBlockId(l, flags);
    const bool release = (flags & 0x80000000u) != 0;
    uint32_t result = 0;
    for (unsigned int i = 0; i < TOKEN_MAX_CHAIN && ids[i]; ++i) {
        const unsigned int id = ids[i];
        // A number outside the file is passed over and reported at the end, while the others are
        // still marked.
        if (id > maxId) {
            result = ULVEX_E_NOTFOUND;
            continue;
        }
        // Block 10 of the private file with a split of 24 is bit 1 of byte 25: 24 + 9 / 8 and 9 %
        // 8.
        unsigned char& byte = header->bitmap[first + (id - 1) / 8];
        const unsigned char bit = static_cast<unsigned char>(1u << ((id - 1) % 8));
        byte = release ? (byte & ~bit) : (byte | bit);
    }
    return result;
}

uint32_t X_ReadObject(CTokenStoreFiles& files, unsigned int index, unsigned char* data,
                      _STOKEN_OBJECTS_HEADER* header) {
    const _STOKEN_OBJECT_ENTRY* e = Entry(header, index);
    if (!e) return ULVEX_E_BADARG;
    if (uint32_t r = files.Select(TokenObjectFile(e->flags))) return r;
    // An entry without blocks is an empty success: data is left untouched, and the file has been
    // selected all the same.
    if (e->firstBlock == 0) return 0;
    if (!data && e->length) return ULVEX_E_BADARG;
    const TokenLayout l = TokenStoreLayout(*header);
    const unsigned int n = ChainLength(*header, *e), maxId = MaxBlockId(l, e->flags);
    if (n > TOKEN_MAX_CHAIN) return ULVEX_E_NOTFOUND;
    bool seen[TOKEN_MAX_CHAIN + 1] = {};
    unsigned char block[256];
    unsigned int id = e->firstBlock, pos = 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (id < 1 || id > maxId || seen[id]) return ULVEX_E_NOTFOUND;
        seen[id] = true;
        // Link and data come in one read, so this loop checks the chain as it goes instead of
        // calling WalkChain first. After an error, data may already hold the earlier blocks.
        if (uint32_t r = files.Read(0, (id - 1) * l.blockSize, l.blockSize, block)) return r;
        const bool last = i + 1 == n;
        // Exactly n blocks: a zero link before the last, or a link after it, is a broken chain.
        if (last != (block[0] == 0)) return ULVEX_E_NOTFOUND;
        // The last block holds the rest: 300 bytes in 127-byte portions are 127, 127 and 46.
        const unsigned int take = last ? e->length - pos : l.payload;
        if (take) std::memcpy(data + pos, block + 1, take);
        pos += take;
        id = block[0];
    }
    return 0;
}

// Takes the length and flags from the entry, so the caller sets them first. An existing chain is
// checked and written again in place; otherwise blocks are found, marked and entered as the first
// block in the caller's header.
uint32_t X_WriteObject(CTokenStoreFiles& files, unsigned int index, const unsigned char* data,
                       _STOKEN_OBJECTS_HEADER* header) {
    _STOKEN_OBJECT_ENTRY* e = Entry(header, index);
    if (!e) return ULVEX_E_BADARG;
    if (!data && e->length) return ULVEX_E_BADARG;
    if (uint32_t r = files.Select(TokenObjectFile(e->flags))) return r;
    const TokenLayout l = TokenStoreLayout(*header);
    // One element more than the longest chain and all zero, so the list is terminated for
    // X_SetBlockIDs whatever its length.
    unsigned char ids[TOKEN_MAX_CHAIN + 1] = {};
    unsigned int n = 0;
    if (e->firstBlock) {
        if (uint32_t r = WalkChain(files, *header, *e, ids, &n)) return r;
    } else {
        n = TokenBlockCount(*header, e->length);
        // An empty object without blocks stays without them, and firstBlock remains 0.
        if (n == 0) return 0;
        if (uint32_t r = X_GetBlockIDs(e->flags, e->length, ids, header)) return r;
        if (uint32_t r = X_SetBlockIDs(e->flags, ids, header)) return r;
        e->firstBlock = ids[0];
    }
    unsigned char block[256];
    unsigned int pos = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        const unsigned int take = last ? e->length - pos : l.payload;
        // The link goes out in the same write as the data, taken from the list made above. That is
        // why all numbers must be known before the first block is written.
        block[0] = last ? 0 : ids[i + 1];
        if (take) std::memcpy(block + 1, data + pos, take);
        // Writes the link and the bytes in use only. The rest of a last block keeps its old
        // content, which the entry's length hides from readers.
        if (uint32_t r = files.Update(0, (ids[i] - 1) * l.blockSize, 1 + take, block)) return r;
        pos += take;
    }
    return 0;
}

// Releases the blocks in the caller's bitmap and leaves the directory entry as it is, so clearing
// the entry and saving the header remain with the caller.
uint32_t X_DeleteObject(CTokenStoreFiles& files, unsigned int index, _STOKEN_OBJECTS_HEADER* header) {
    const _STOKEN_OBJECT_ENTRY* e = Entry(header, index);
    if (!e) return ULVEX_E_BADARG;
    if (uint32_t r = files.Select(TokenObjectFile(e->flags))) return r;
    if (e->firstBlock == 0) return 0;
    unsigned char ids[TOKEN_MAX_CHAIN + 1] = {};
    unsigned int n = 0;
    // The whole chain is checked before a bit is changed, so a broken one frees nothing and cannot
    // release blocks of another object.
    if (uint32_t r = WalkChain(files, *header, *e, ids, &n)) return r;
    return X_SetBlockIDs(e->flags | 0x80000000u, ids, header);
}

// --- on a key connection

uint32_t X_ReadTokenHeader(CUlvexSocketIns& connection, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                           signed char* flag, const _S_DEV_CONFIG* config) {
    // Wraps the connection for the length of this call. The type of the first argument then picks
    // the overload above that does the work, and the wrappers below follow the same pattern.
    CSocketStoreFiles files(connection);
    return X_ReadTokenHeader(files, count, header, flag, config);
}

uint32_t X_WriteTokenHeader(CUlvexSocketIns& connection, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                            signed char full) {
    CSocketStoreFiles files(connection);
    return X_WriteTokenHeader(files, count, header, full);
}

uint32_t X_GetBlockIDs(CUlvexSocketIns&, unsigned int flags, unsigned int length, unsigned char* ids,
                       _STOKEN_OBJECTS_HEADER* header) {
    // Looking for free blocks needs only the header in memory, so the connection is not used.
    return X_GetBlockIDs(flags, length, ids, header);
}

uint32_t X_SetBlockIDs(CUlvexSocketIns&, unsigned int flags, const unsigned char* ids,
                       _STOKEN_OBJECTS_HEADER* header) {
    return X_SetBlockIDs(flags, ids, header);
}

uint32_t X_ReadObject(CUlvexSocketIns& connection, unsigned int index, unsigned char* data,
                      _STOKEN_OBJECTS_HEADER* header) {
    CSocketStoreFiles files(connection);
    return X_ReadObject(files, index, data, header);
}

uint32_t X_WriteObject(CUlvexSocketIns& connection, unsigned int index, const unsigned char* data,
                       _STOKEN_OBJECTS_HEADER* header) {
    CSocketStoreFiles files(connection);
    return X_WriteObject(files, index, data, header);
}

uint32_t X_DeleteObject(CUlvexSocketIns& connection, unsigned int index, _STOKEN_OBJECTS_HEADER* header) {
    // Goes to the key only to select the file and follow the links. The freed bits get there with
    // the next X_WriteTokenHeader.
    CSocketStoreFiles files(connection);
    return X_DeleteObject(files, index, header);
}
