// The key's glyph request and its answers to the transfer commands, and the signing text split at
// its display list: both come from outside the token library.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BankSignHash.h"
#include "FontMapSend.h"
#include "GBKTable.h"

namespace {

// Answers each command with the next status word of the input.
class InputLink : public CKeyLink {
public:
    InputLink(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    long Exchange(const unsigned char*, unsigned int length, std::vector<unsigned char>& reply) override {
        if (length > FONTMAP_MAX_COMMAND) __builtin_trap();
        reply.clear();
        if (m_pos + 2 > m_size) return 0x9001;
        const long sw = m_data[m_pos] << 8 | m_data[m_pos + 1];
        m_pos += 2;
        return sw;
    }
    unsigned int LastStatus() const override { return 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> image(FONT_IMAGE_SIZE, 0x5A);
    if (size < 4) return 0;
    const unsigned char fpkVer = data[0];
    const signed char isUtf8 = static_cast<signed char>(data[1] & 1);
    const size_t split = 2 + (data[2] % (size - 2));
    std::vector<unsigned char> request(data + 3, data + split + 1 > data + size ? data + size : data + split + 1);
    InputLink link(data + split, size - split);
    SendFontMap(link, fpkVer, isUtf8, request.data(), static_cast<unsigned>(request.size()), image.data(),
                static_cast<unsigned>(image.size()));

    std::vector<unsigned char> text(data, data + size);
    _S_DEV_SIGN_PARAM req;
    std::memset(&req, 0, sizeof req);
    req.ulKeyPairType = 1;
    req.ulHashFlag = data[0] & 1 ? SIGN_HASH_SHA512 : SIGN_HASH_SHA256;
    req.pData = text.data();
    req.ulDataLen = static_cast<uint32_t>(text.size());
    CBankSignHash hash;
    if (hash.Prepare(req) == 0) {
        std::vector<unsigned char> command;
        X_GetSignData(hash.HandOver(req), command);
    }
    return 0;
}
