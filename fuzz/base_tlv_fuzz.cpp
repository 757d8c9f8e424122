// Feeds arbitrary bytes to the TLV walker: it must refuse or parse them without reading outside
// the input, and every item it returns must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "QbxTLV.h"

namespace {

// Parses through TryParse straight on the fuzzer's exact-size input, so that a read one byte past
// the end is caught (a buffer copy would have spare capacity behind it).
struct Walker : QBX::CTLVFinderT<QBX::TLVITEM> {
    explicit Walker(const QBX::CBufferT<unsigned char>& seed) : CTLVFinderT(seed) {}
};

void CheckItems(const QBX::CSimpleBufferT<QBX::TLVITEM>& items, const uint8_t* data, size_t size, size_t first) {
    unsigned sum = 0;
    for (int i = int(first); i < items.GetLength(); i++) {
        const QBX::TLVITEM& item = items.GetElements()[i];
        if (item.value < data || item.value + item.length > data + size) std::abort();
        for (uint32_t k = 0; k < item.length; k++) sum += item.value[k];
    }
    if (items.GetElements()[items.GetLength()].value != nullptr) std::abort();
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    static const unsigned char seedBytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    QBX::CBufferT<unsigned char> seed(seedBytes, 8, QBX::_qbxBufferManager);
    Walker w(seed);
    w.TryParse(data, static_cast<unsigned>(size));
    CheckItems(w.m_items, data, size, 1);

    QBX::CBufferT<unsigned char> buf(data, static_cast<int>(size), QBX::_qbxBufferManager);
    try {
        QBX::CTLVFinderT<QBX::TLVITEM> parsed(buf);
        CheckItems(parsed.m_items, buf.GetElements(), size, 0);
    } catch (const QBX::CQbxException& e) {
        if (e.GetCode() != QBX::QBX_E_INVALIDDATA) std::abort();
    }
    return 0;
}
