// UlvexT_ functions over the object store and the certificate file 0xA316.
#include <cstring>
#include <vector>

#include "UlvexT.h"
#include "UlvexTCall.h"

using namespace Ulvex;
using namespace ulvext;

namespace {

// Each public function here opens a CCall on the slot, and all but the certificate read load the
// configuration and the object directory, then work on that directory in memory. Object numbers
// start at 1, so object k is entries[k - 1], and an entry with flags 0 is free. Writers change the
// entry, move the content with the X_ helpers and store the header last. Failures reach the caller
// both as thrown codes and as return values, so callers must handle both.
enum : uint32_t { READ_CERT_FILE = 0x40, CERT_INDEX_ALIAS = 187245, DELETE_KEY_NUMBERS = 0x10000 };

// A zero mask stands for type bit 2, so listing, single reads and bulk reads share the same
// default.
uint32_t MaskOr2(uint32_t mask) { return mask ? mask : 2; }

// Flags as a directory entry holds them (one byte), 2 when none are given.
uint8_t EntryFlags(uint32_t flags) { return static_cast<uint8_t>((flags & 0xFF) ? (flags & 0xFF) : 2); }

// Big-endian: bytes 01 2C give 300.
unsigned int Be16(const unsigned char* p) { return static_cast<unsigned int>(p[0]) << 8 | p[1]; }

// Bounds a read of needed bytes by the caller's capacity *length.
void NeedRoom(uint32_t* length, uint32_t needed) {
    // A null length skips the check, leaving the caller answerable for the buffer size. Otherwise
    // the needed size is stored before the throw, so that the caller can retry with enough room.
    if (length && *length < needed) {
        *length = needed;
        Throw(ULVEX_E_NOROOM);
    }
}

// Element 1 or 2 of file 0xA316: two DER elements from offset 6, each with a 4-byte head whose
// bytes 2-3 hold the content length.
long ReadCertElement(uint32_t slot, uint32_t index, uint8_t* data, uint32_t* length) {
    if (!data) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    // Ten bytes cover the 6-byte prefix and the first element's 4-byte head, which puts its length
    // at head[8] and head[9].
    unsigned char head[10];
    if (StatusOf([&] { return call.conn.Ulvex_ReadBin(ULVEX_INSIDE_FILE_CERTS, 0, 10, head); })) return ULVEX_E_FAIL;
    if (head[0] != 8 && head[1] != 0) return ULVEX_E_FAIL;
    // The size includes the head: length bytes 02 58 give 600 + 4 = 604.
    const unsigned int l1 = Be16(head + 8) + 4;
    if (l1 <= 63) Throw(ULVEX_E_FAIL);
    unsigned int offset = 6, size = l1;
    // Every index but 1 selects the second element, CERT_INDEX_ALIAS included. With a first
    // element of 604 bytes it starts at 610, and its own head must be read to learn its size.
    if (index != 1) {
        unsigned char h2[4];
        offset = l1 + 6;
        if (uint32_t r = StatusOf([&] { return call.conn.Ulvex_ReadBin(ULVEX_INSIDE_FILE_CERTS, offset, 4, h2); }))
            return r;
        size = Be16(h2 + 2) + 4;
    }
    NeedRoom(length, size);
    if (uint32_t r = StatusOf([&] { return call.conn.Ulvex_ReadBin(ULVEX_INSIDE_FILE_CERTS, offset, size, data); }))
        return r;
    if (length) *length = size;
    return 0;
}

}  // namespace

// With null indexes only the number of matches is returned. Otherwise *count is the capacity on
// entry and the number of matches on exit, also when the room is too small.
long UlvexT_GetObjectList(uint32_t slot, uint32_t mask, uint32_t* indexes, uint32_t* count) {
    if (!count) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(TOKEN_OBJECT_COUNT);
    const uint32_t m = MaskOr2(mask);
    std::vector<uint32_t> found;
    for (unsigned int k = 1; k <= TOKEN_OBJECT_COUNT; ++k)
        if (call.header.entries[k - 1].flags & m) found.push_back(k);
    const uint32_t n = static_cast<uint32_t>(found.size());
    if (indexes) {
        if (*count < n) {
            *count = n;
            Throw(ULVEX_E_NOROOM);
        }
        // An empty vector may give a null data(), which memcpy must not receive even for zero
        // bytes.
        if (n) std::memcpy(indexes, found.data(), n * sizeof(uint32_t));
    }
    *count = n;
    return 0;
}

long UlvexT_CreateObject(uint32_t slot, uint32_t flags, uint32_t* index, uint8_t* data, uint32_t length,
                         uint32_t keyMask) {
    // The directory entry holds the length in 16 bits, hence the limit. Null data is accepted for
    // an empty object.
    if (!index || (!data && length) || length > 0xFFFF) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(TOKEN_OBJECT_COUNT);
    _STOKEN_OBJECTS_HEADER& h = call.header;
    if (keyMask) {
        // One key number already taken refuses the whole request: with 0x0005 in use, 0x0004 fails
        // while 0x0002 gives 0x0007.
        if (keyMask & h.keyMask) return ULVEX_E_NOROOM;
        h.keyMask = static_cast<uint16_t>(h.keyMask | keyMask);
    }
    // From the entry after the last used one up to 46, then from 1.
    const unsigned int last = h.lastEntry <= TOKEN_OBJECT_COUNT ? h.lastEntry : 0;
    unsigned int k = 0;
    for (unsigned int i = last; i < TOKEN_OBJECT_COUNT && !k; ++i)
        if (h.entries[i].flags == 0) k = i + 1;
    for (unsigned int i = 0; i < last && !k; ++i)
        if (h.entries[i].flags == 0) k = i + 1;
    if (!k) Throw(ULVEX_E_NOROOM);
    // The entry must be filled before the write, because X_WriteObject is given no length and can
    // find it only through the header.
    h.entries[k - 1] = {EntryFlags(flags), 0, static_cast<uint16_t>(length)};
    const uint32_t r = X_WriteObject(call.conn, k, data, &h);
    if (r == ULVEX_E_NOROOM) return r;
    Check(r);
    h.lastEntry = static_cast<uint16_t>(k);
    Check(call.WriteHeader(k));
    *index = k;
    return 0;
}

long UlvexT_ReadObject(uint32_t slot, uint32_t flags, uint32_t index, uint8_t* data, uint32_t* length) {
    if (!data && !length) Throw(ULVEX_E_BADARG);
    const bool inRange = index >= 1 && index <= TOKEN_OBJECT_COUNT;
    if (flags & READ_CERT_FILE) {
        // The alias is accepted for the certificate file alone; an ordinary object read with it is
        // out of range.
        if (!inRange && index != CERT_INDEX_ALIAS) Throw(ULVEX_E_BADARG);
        return ReadCertElement(slot, index, data, length);
    }
    if (!inRange) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(index);
    const _STOKEN_OBJECT_ENTRY& e = call.header.entries[index - 1];
    // A free entry has no flag bits, so it fails this test just as an object of another type does.
    if (!(e.flags & MaskOr2(flags))) Throw(ULVEX_E_NOTFOUND);
    if (data) {
        NeedRoom(length, e.length);
        Check(X_ReadObject(call.conn, index, data, &call.header));
    }
    if (length) *length = e.length;
    return 0;
}

// Packs each matching object as number (2 bytes), flags (2), length (4) and content, without
// padding. Objects of 10 and 5 bytes take 18 + 13 = 31 bytes, and a null out returns that total
// alone.
long UlvexT_ReadObjectEx(uint32_t slot, uint32_t mask, uint8_t* out, uint32_t* length) {
    if (!length) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(TOKEN_OBJECT_COUNT);
    const uint32_t m = MaskOr2(mask);
    uint32_t total = 0;
    // The total is known before anything is copied, so a buffer that is too small is left
    // untouched.
    for (const auto& e : call.header.entries)
        if (e.flags & m) total += 8 + e.length;
    if (out && *length < total) {
        *length = total;
        return ULVEX_E_NOROOM;
    }
    uint32_t pos = 0;
    for (unsigned int k = 1; k <= TOKEN_OBJECT_COUNT; ++k) {
        const _STOKEN_OBJECT_ENTRY& e = call.header.entries[k - 1];
        if (!(e.flags & m)) continue;
        if (out) {
            const uint16_t number = static_cast<uint16_t>(k), f = e.flags;
            const uint32_t l = e.length;
            std::memcpy(out + pos, &number, 2);
            std::memcpy(out + pos + 2, &f, 2);
            std::memcpy(out + pos + 4, &l, 4);
            if (uint32_t r = X_ReadObject(call.conn, k, out + pos + 8, &call.header)) return r;
        }
        pos += 8 + e.length;
    }
    *length = pos;
    return 0;
}

long UlvexT_UpdateObject(uint32_t slot, uint32_t flags, uint32_t index, uint8_t* data, uint32_t length) {
    if (index < 1 || index > TOKEN_OBJECT_COUNT) return ULVEX_E_BADARG;
    if ((!data && length) || length > 0xFFFF) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(index);
    _STOKEN_OBJECTS_HEADER& h = call.header;
    _STOKEN_OBJECT_ENTRY& e = h.entries[index - 1];
    // A free entry given no flags would become a free entry holding blocks.
    if (e.flags == 0 && (flags & 0xFF) == 0) Throw(ULVEX_E_NOTFOUND);
    const uint8_t newFlags = (flags & 0xFF) ? static_cast<uint8_t>(flags) : e.flags;
    const bool sameFile = (newFlags & 1) == (e.flags & 1);
    // The blocks are reused only when flag bit 0 and the block count both stay the same; otherwise
    // the object is deleted and written anew.
    if (sameFile && TokenBlockCount(h, e.length) == TokenBlockCount(h, length)) {
        e = {newFlags, e.firstBlock, static_cast<uint16_t>(length)};
        Check(X_WriteObject(call.conn, index, data, &h));
    } else {
        // The deletion needs the old entry, so clearing follows it. The cleared entry is stored
        // before the new write, so that a failure there does not leave the stored directory naming
        // released blocks.
        Check(X_DeleteObject(call.conn, index, &h));
        e = {};
        Check(call.WriteHeader(index));
        e = {newFlags, 0, static_cast<uint16_t>(length)};
        Check(X_WriteObject(call.conn, index, data, &h));
    }
    Check(call.WriteHeader(index));
    return 0;
}

// Index 0 names no object and serves to release key numbers alone.
long UlvexT_DeleteObject(uint32_t slot, uint32_t flags, uint32_t index, uint32_t keyMask) {
    if (index > TOKEN_OBJECT_COUNT) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(index);
    _STOKEN_OBJECTS_HEADER& h = call.header;
    // This changes only the copy in memory; if the object is then not found, the key numbers stay
    // taken on the token.
    if ((flags & DELETE_KEY_NUMBERS) && keyMask) h.keyMask = static_cast<uint16_t>(h.keyMask & ~keyMask);
    if (index == 0) {
        Check(call.WriteHeader(0));
        return 0;
    }
    _STOKEN_OBJECT_ENTRY& e = h.entries[index - 1];
    // A free entry, or one of another type than the flags name, is not the caller's object.
    if (e.flags == 0 || ((flags & 0xFF) && !(e.flags & flags & 0xFF))) Throw(ULVEX_E_NOTFOUND);
    Check(X_DeleteObject(call.conn, index, &h));
    e = {};
    Check(call.WriteHeader(index));
    return 0;
}
