// The object store on the key: header read and rebuild, block allocation in the bitmap, and objects
// stored as chains of blocks in files 0xA313 (private) and 0xA314 (public).
#pragma once
#include <cstdint>

#include "DevConfig.h"
#include "TokenObjectsHeader.h"
#include "TokenStoreFiles.h"

class CUlvexSocketIns;

// Block size, payload and split of a header in memory; the split never exceeds the bitmap.
struct TokenLayout {
    unsigned int blockSize;
    unsigned int payload;
    unsigned int split;
};
TokenLayout TokenStoreLayout(const _STOKEN_OBJECTS_HEADER& header);
// Magic and layout byte of a fresh store for a key's configuration.
void TokenFreshLayout(const _S_DEV_CONFIG& config, uint16_t* magic, uint16_t* layout);
// The file of an object with the given directory flags.
inline unsigned int TokenObjectFile(unsigned int flags) { return ULVEX_INSIDE_FILE_PUBOBJ - (flags & 1); }
// Blocks an object of length bytes takes.
unsigned int TokenBlockCount(const _STOKEN_OBJECTS_HEADER& header, unsigned int length);

// Every function returns 0 or a status code. None writes the header file except
// X_ReadTokenHeader (when it rebuilds a blank one) and X_WriteTokenHeader.
// count: directory entries read (0 to 46). A header with a wrong magic is rebuilt only when both
// its key-number mask and its bitmap look blank; one that looks used gives 0xE011FFFF.
uint32_t X_ReadTokenHeader(CTokenStoreFiles& files, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                           signed char* flag, const _S_DEV_CONFIG* config);
uint32_t X_WriteTokenHeader(CTokenStoreFiles& files, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                            signed char full);
// Finds (does not mark) the free blocks for length bytes in the file of flags; ids must hold 256.
uint32_t X_GetBlockIDs(unsigned int flags, unsigned int length, unsigned char* ids, _STOKEN_OBJECTS_HEADER* header);
// Marks, or with bit 31 of flags frees, a zero-terminated list of at most 256 ids; ids outside the
// file's range are left alone and make the result 0xE0110002.
uint32_t X_SetBlockIDs(unsigned int flags, const unsigned char* ids, _STOKEN_OBJECTS_HEADER* header);
// data must hold the entry's length. A chain that is shorter or longer than the length says, loops,
// or names a block outside its file gives 0xE0110002; nothing is read or written past a buffer.
uint32_t X_ReadObject(CTokenStoreFiles& files, unsigned int index, unsigned char* data,
                      _STOKEN_OBJECTS_HEADER* header);
// The entry's flags and length must be set; an entry without blocks gets a new chain (marked in
// the header in memory), one with blocks is rewritten in place (same block count).
uint32_t X_WriteObject(CTokenStoreFiles& files, unsigned int index, const unsigned char* data,
                       _STOKEN_OBJECTS_HEADER* header);
// Frees the object's blocks in the header in memory; the caller clears the entry.
uint32_t X_DeleteObject(CTokenStoreFiles& files, unsigned int index, _STOKEN_OBJECTS_HEADER* header);

// The same on a key connection.
uint32_t X_ReadTokenHeader(CUlvexSocketIns& connection, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                           signed char* flag, const _S_DEV_CONFIG* config);
uint32_t X_WriteTokenHeader(CUlvexSocketIns& connection, unsigned int count, _STOKEN_OBJECTS_HEADER* header,
                            signed char full);
uint32_t X_GetBlockIDs(CUlvexSocketIns& connection, unsigned int flags, unsigned int length, unsigned char* ids,
                       _STOKEN_OBJECTS_HEADER* header);
uint32_t X_SetBlockIDs(CUlvexSocketIns& connection, unsigned int flags, const unsigned char* ids,
                       _STOKEN_OBJECTS_HEADER* header);
uint32_t X_ReadObject(CUlvexSocketIns& connection, unsigned int index, unsigned char* data,
                      _STOKEN_OBJECTS_HEADER* header);
uint32_t X_WriteObject(CUlvexSocketIns& connection, unsigned int index, const unsigned char* data,
                       _STOKEN_OBJECTS_HEADER* header);
uint32_t X_DeleteObject(CUlvexSocketIns& connection, unsigned int index, _STOKEN_OBJECTS_HEADER* header);
