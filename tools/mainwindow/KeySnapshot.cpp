/*
 * Copies the token manager's list into plain values and searches that copy. TakeSnapshot walks the
 * list with First and Next, which share one position in it, so nothing else may walk it meanwhile.
 * The searches go from front to back and return a pointer into the snapshot, or null; the pointer
 * is good only while that snapshot lives.
 */
#include "KeySnapshot.h"

#include <cstring>

#include "CUlvexTokenList.h"

namespace UlvexTools {

namespace {
std::string TextOf(const uint8_t* bytes, size_t size) {
    // A field filled to its last byte has no NUL, so the length is bounded by the field's size.
    return std::string(reinterpret_cast<const char*>(bytes), ::strnlen(reinterpret_cast<const char*>(bytes), size));
}
}  // namespace

std::string KeyEntry::serialText() const { return TextOf(config.serialCopy, sizeof config.serialCopy); }
std::string KeyEntry::labelText() const { return TextOf(config.label, sizeof config.label); }

uint32_t KeyEntry::validCertCount() const {
    uint32_t n = 0;
    for (const auto& c : certs) n += c.valid ? 1 : 0;
    return n;
}

const CertEntry* KeyEntry::cert(uint32_t index) const {
    for (const auto& c : certs)
        if (c.index == index) return &c;
    return nullptr;
}

KeySnapshot TakeSnapshot(CUlvexTokenList& list) {
    KeySnapshot keys;
    for (CUlvexTokenItem* item = list.First(); item; item = list.Next()) {
        KeyEntry key;
        key.slot = item->GetSlotID();
        key.config = *item->GetTokenInfo();
        key.needClear = item->GetTokenInfo()->needClear;
        for (uint32_t i = 1; i <= item->GetCertNum(); ++i) {
            const CUlvexCertItem* c = item->GetCertItem(i);
            // A missing item leaves a gap: items 1 and 3 keep those indexes, though they sit at
            // positions 0 and 1.
            if (!c) continue;
            key.certs.push_back(CertEntry{i, c->m_szName, c->m_usage, c->m_algorithm, c->m_valid, c->m_cert});
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

const KeyEntry* FindKey(const KeySnapshot& keys, uint32_t slot) {
    for (const auto& k : keys)
        if (k.slot == slot) return &k;
    return nullptr;
}

}  // namespace UlvexTools
