// The per-key socket's command parsing (commands come from any local process) and the file
// cache's runs, checked against a plain model of which bytes are held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DevSockTrace.h"
#include "FileData.h"
#include "TokenStorage.h"

namespace {

constexpr uint32_t kSpan = 4096;  // offsets the cache model covers

void checkCache(const uint8_t* data, size_t size) {
    CFileData cache;
    std::vector<int> model(kSpan, -1);  // byte value held, or -1
    size_t i = 0;
    while (i + 5 <= size) {
        const bool write = data[i] & 1;
        const uint32_t offset = (uint32_t(data[i + 1]) << 8 | data[i + 2]) % kSpan;
        uint32_t length = (uint32_t(data[i + 3]) << 8 | data[i + 4]) % 512;
        i += 5;
        if (offset + length > kSpan) length = kSpan - offset;
        if (write) {
            std::vector<unsigned char> bytes(length);
            for (uint32_t k = 0; k < length; k++) bytes[k] = uint8_t(offset + k + i);
            const bool ok = cache.WriteFile(bytes.data(), offset, length);
            if (ok != (length > 0)) std::abort();
            for (uint32_t k = 0; k < length; k++) model[offset + k] = bytes[k];
        } else {
            QBX::CQbxArray<CFileData::DATA> missing;
            const unsigned char* held = cache.ReadFile(offset, length, missing);
            std::vector<int> reported(kSpan, 0);
            for (size_t m = 0; m < missing.GetCount(); m++)
                for (uint32_t k = 0; k < missing[m].length; k++) reported[missing[m].offset + k]++;
            bool all = length > 0;
            for (uint32_t k = 0; k < length; k++) {
                const bool has = model[offset + k] >= 0;
                all = all && has;
                // Missing runs are exactly the bytes not held, each reported once.
                if (!held && reported[offset + k] != (has ? 0 : 1)) std::abort();
                if (held && held[k] != model[offset + k]) std::abort();
            }
            if ((held != nullptr) != all) std::abort();
        }
        // Runs stay sorted, apart and within the buffer.
        const auto& runs = cache.GetRanges();
        for (size_t r = 0; r < runs.GetCount(); r++) {
            if (runs[r].first > runs[r].last || runs[r].last >= uint32_t(cache.GetBufferLength())) std::abort();
            if (r && uint64_t(runs[r - 1].last) + 1 >= runs[r].first) std::abort();
        }
    }
}

void checkCommands(const uint8_t* data, size_t size) {
    CTokenStorage storage;  // no key: whatever reaches the key fails as a transport error would
    unsigned char reply[CTokenStorage::kReplyBufferSize];
    size_t i = 0;
    while (i < size) {
        const size_t n = data[i] % 40;
        i++;
        const size_t take = n < size - i ? n : size - i;
        std::vector<unsigned char> command(data + i, data + i + take);
        i += take;
        unsigned replyLength = 0;
        storage.Transmit(command.data(), unsigned(command.size()), reply, &replyLength);
        if (replyLength < 2 || replyLength > CTokenStorage::kReplyBufferSize) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_DevSockTrace.m_level = 0;  // the device trace would write every failed exchange to the shared log
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 0x80)
        checkCache(data + 1, size - 1);
    else
        checkCommands(data + 1, size - 1);
    return 0;
}
