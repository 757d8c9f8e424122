// The output room of a "Sign" or "SignByPubMD5" call for a text of a given length.
#pragma once
#include <cstdint>
#include <optional>

namespace npplugin {

// Room for the certificate, the signature and the SignedData's framing, in Base64 lines.
constexpr uint64_t kSignOverhead = 8192;

// The text (UTF-8) may grow to twice its length when converted to GB18030, and a SignedData that
// carries it holds it as Base64 in lines of 64 characters, each ended by a line feed; on top of
// that the fixed room. An empty text gets exactly the fixed room. Lengths whose room would not fit
// the 32 bits that the browser's allocator and the signing interface take are refused (none).
constexpr std::optional<uint32_t> SignBufferSize(uint64_t dataLength) {
    if (dataLength > UINT32_MAX) return std::nullopt;
    const uint64_t grown = 2 * dataLength;
    const uint64_t characters = (grown + 2) / 3 * 4;
    const uint64_t size = characters + (characters + 63) / 64 + kSignOverhead;
    if (size > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(size);
}

}  // namespace npplugin
