/*
 * Keeps one key's configuration and owns the pairs added to it. AddCertItem numbers them without
 * gaps, which lets the counting loop reach each by index, and CheckTokenNeedClear derives its flag
 * from those counts when called, so call it again after adding pairs.
 */
#include "CUlvexTokenItem.h"

#include <cstring>

namespace UlvexTools {

namespace {
QBX::CStringT TextField(const uint8_t* field, size_t size) {
    // One byte more than the longest field, so a 32-byte label without a NUL still ends.
    char text[33] = {};
    std::memcpy(text, field, size < sizeof text ? size : sizeof text - 1);
    QBX::CStringT s(text);
    s.TrimRight();
    return s;
}
}  // namespace

QBX::CStringT CUlvexTokenInfo::GetLabel() const { return TextField(label, sizeof label); }
QBX::CStringT CUlvexTokenInfo::GetSerialNum() const { return TextField(serialCopy, sizeof serialCopy); }

CUlvexTokenItem::CUlvexTokenItem(uint32_t slot, const _S_DEV_CONFIG& config) : m_slotID(slot) {
    // Assigns the base part only; needClear stays 0.
    static_cast<_S_DEV_CONFIG&>(m_tokenInfo) = config;
}

CUlvexTokenItem::~CUlvexTokenItem() {
    for (QBX::POSITION pos = m_certItems.GetStartPosition(); pos;) delete m_certItems.GetNext(pos)->m_value;
}

CUlvexCertItem* CUlvexTokenItem::AddCertItem(const char* name, uint32_t usage, const unsigned char* cert,
                                             uint32_t certLen, const unsigned char* pub, uint32_t pubLen,
                                             uint32_t keyIndex, uint32_t algorithm, uint32_t pairType,
                                             uint8_t valid) {
    auto* item = new CUlvexCertItem(name, usage, cert, certLen, pub, pubLen, keyIndex, algorithm, pairType, valid);
    try {
        // The count rises only after the insert succeeds, so a throw leaves the numbering
        // unchanged and frees the new item.
        m_certItems.SetAt(m_certNum + 1, item);
    } catch (...) {
        delete item;
        throw;
    }
    ++m_certNum;
    return item;
}

CUlvexCertItem* CUlvexTokenItem::GetCertItem(uint32_t index) const {
    CUlvexCertItem* item = nullptr;
    return m_certItems.Lookup(index, item) ? item : nullptr;
}

uint32_t CUlvexTokenItem::GetValidCertCount() const {
    uint32_t n = 0;
    for (uint32_t i = 1; i <= m_certNum; ++i)
        if (CUlvexCertItem* item = GetCertItem(i)) n += item->m_valid == 1;
    return n;
}

uint8_t CUlvexTokenItem::CheckTokenNeedClear() {
    // Three pairs with two valid give 1; three valid, or no pairs, give 0.
    m_tokenInfo.needClear = m_certNum != 0 && GetValidCertCount() < m_certNum ? 1 : 0;
    return m_tokenInfo.needClear;
}

}  // namespace UlvexTools
