// CGMUsbKeyCommonEx: construction, choosing the key and reading its configuration.
#include <cstring>

#include "GMUsbKeyCommonEx.h"
#include "PluginTrace.h"
#include "SignErrors.h"
#include "platform/Paths.h"
#include "token/P11Token.h"

namespace {
constexpr size_t kSerial = 10;
}  // namespace

std::string CGMUsbKeyCommonEx::MediaIdOf(const _S_DEV_CONFIG& config) {
    const char* s = reinterpret_cast<const char*>(config.serial);
    // The serial may fill its 10 bytes without a NUL. Trailing spaces are padding: AB12 followed
    // by six spaces gives AB12, and a blank serial gives an empty id.
    size_t n = strnlen(s, kSerial);
    while (n > 0 && s[n - 1] == ' ') --n;
    return std::string(s, n);
}

CGMUsbKeyCommonEx::CGMUsbKeyCommonEx() : m_work(0x4000) {
    const std::string path = ulvex::paths::installDir() + "/libJ6P11_VARNO.so";
    m_p11.Inter().Init(path.c_str());
}

// Out of line, so that the library exports it in every build, not only where the compiler kept
// an inline copy.
CGMUsbKeyCommonEx::~CGMUsbKeyCommonEx() = default;

// Returns its argument, so that callers can end with return Fail(r) for success too: a 0 clears
// the last error and is not traced.
long CGMUsbKeyCommonEx::Fail(long code) {
    m_ulLastError = code;
    if (code) QBX_TRACE(g_PluginTrace, 3, "failed: %ld\n", code);
    return code;
}

long CGMUsbKeyCommonEx::ReadSelected(uint32_t slot, _S_DEV_CONFIG& config) {
    if (P11_TOKEN_GetTokenInfo(slot, nullptr, &config) != 0) return GM_E_READ;
    uint32_t language = 0;  // the key answers one byte
    if (P11_TOKEN_ManTokenParam(slot, 23, &language) != 0) return GM_E_READ;
    m_language = language;
    // A NUL after the tenth character ends the serial for readers that take it as a string.
    config.serial[kSerial] = 0;
    // m_config changes only after both reads succeeded, so a failed read keeps the earlier key's
    // configuration.
    m_config = config;
    return 0;
}

long CGMUsbKeyCommonEx::CheckDevice(uint32_t& slot, _S_DEV_CONFIG& config, char* mediaId, size_t capacity) {
    m_ulLastError = 0;
    uint64_t slots[10];
    uint64_t count = 10;
    if (P11_TOKEN_GetSlotList(1, slots, &count) != 0 || count == 0) return GM_E_NOKEY;
    // A reported count above the array's 10 entries would send the loops past its end.
    if (count > 10) count = 10;
    if (!mediaId) {
        if (count > 1) return GM_E_MANYKEYS;
    } else if (!*mediaId) {
        // Whole serials joined by "|", never past the caller's capacity.
        size_t used = 0;
        for (uint64_t i = 0; i < count && capacity > 0; ++i) {
            _S_DEV_CONFIG c{};
            if (P11_TOKEN_GetTokenInfo(static_cast<uint32_t>(slots[i]), nullptr, &c) != 0) return GM_E_READ;
            const std::string id(reinterpret_cast<const char*>(c.serial), strnlen(reinterpret_cast<const char*>(c.serial), kSerial));
            // Room is needed for the separator and the NUL as well. With 10-character serials and
            // a capacity of 60, five fit (10 + 4 * 11 = 54, plus the NUL); the sixth would need
            // 66.
            const size_t add = id.size() + (used ? 1 : 0);
            if (used + add + 1 > capacity) break;
            if (used) mediaId[used++] = '|';
            std::memcpy(mediaId + used, id.data(), id.size());
            used += id.size();
            mediaId[used] = 0;
        }
    } else {
        // A media id is compared within its own length, up to the serial's 10 characters.
        std::string wanted(mediaId, strnlen(mediaId, kSerial));
        while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
        for (uint64_t i = 0; i < count; ++i) {
            _S_DEV_CONFIG c{};
            if (P11_TOKEN_GetTokenInfo(static_cast<uint32_t>(slots[i]), nullptr, &c) != 0) return GM_E_READ;
            // The wanted id was trimmed as MediaIdOf trims, so padding on either side does not
            // matter; characters after the tenth are ignored, and 1234567890XY finds serial
            // 1234567890.
            if (MediaIdOf(c) != wanted) continue;
            slot = static_cast<uint32_t>(slots[i]);
            // This path returns without ReadSelected, so the language comes from the configuration
            // itself.
            m_language = c.language;
            c.serial[kSerial] = 0;
            config = m_config = c;
            return 0;
        }
        return GM_E_PARAM;
    }
    slot = static_cast<uint32_t>(slots[0]);
    return ReadSelected(slot, config);
}

long CGMUsbKeyCommonEx::GM_CheckDevice(uint32_t& slot, _S_DEV_CONFIG& config) {
    m_ulLastError = 0;
    uint64_t slots[10];
    uint64_t count = 10;
    if (P11_TOKEN_GetSlotList(1, slots, &count) != 0 || count == 0) return GM_E_NOKEY;
    if (count != 1) return GM_E_MANYKEYS;
    slot = static_cast<uint32_t>(slots[0]);
    P11_TOKEN_CleanCache(slot, 3);
    return ReadSelected(slot, config);
}
