// The object store over arbitrary header and block bytes: every read, rewrite, delete and
// allocation must stay inside its buffers and the bitmap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MemStoreFiles.h"
#include "TokenStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMemStoreFiles mem;
    // Header, then the public and private files, as far as the input reaches.
    size_t at = 0;
    for (unsigned fid : {0xA312u, 0xA314u, 0xA313u}) {
        auto& f = mem.files[fid];
        const size_t n = std::min(f.size(), size - at);
        if (n) std::memcpy(f.data(), data + at, n);
        at += n;
    }
    _S_DEV_CONFIG config{};
    const uint32_t publicArea = size ? data[0] * 257u : 16384, privateArea = 12288;
    std::memcpy(reinterpret_cast<unsigned char*>(&config) + 292, &publicArea, 4);
    std::memcpy(reinterpret_cast<unsigned char*>(&config) + 300, &privateArea, 4);
    std::memcpy(config.customId, size > 1 && (data[1] & 1) ? "508Q" : "K7M2", 4);

    _STOKEN_OBJECTS_HEADER h;
    if (X_ReadTokenHeader(mem, 46, &h, nullptr, &config) != 0) return 0;
    for (unsigned k = 1; k <= 46; ++k) {
        const _STOKEN_OBJECT_ENTRY e = h.entries[k - 1];
        if (!e.flags) continue;
        std::vector<unsigned char> out(e.length);
        X_ReadObject(mem, k, out.data(), &h);
        X_WriteObject(mem, k, out.data(), &h);
        X_DeleteObject(mem, k, &h);
        h.entries[k - 1] = {e.flags, 0, e.length};
        X_WriteObject(mem, k, out.data(), &h);
    }
    unsigned char ids[257] = {};
    X_GetBlockIDs(1, 2000, ids, &h);
    X_SetBlockIDs(1, ids, &h);
    X_GetBlockIDs(2, 2000, ids, &h);
    X_SetBlockIDs(0x80000002u, ids, &h);
    X_WriteTokenHeader(mem, 46, &h, 0);
    return 0;
}
