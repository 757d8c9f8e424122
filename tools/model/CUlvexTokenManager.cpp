/*
 * Fills the tools app's token list and hands it out. A load asks the token library for a key's
 * configuration, puts an item in m_ToKenList and passes it to ScanContainers, which opens its own
 * PKCS#11 session and adds an entry for each key pair it can read. The public methods hold
 * tokenSection for their whole run, while ScanContainers and LoadOne take no lock and rely on
 * their caller's.
 */
#include "CUlvexTokenManager.h"

#include <cstring>
#include <string>
#include <vector>

#include "NameRecords.h"
#include "P11Inter.h"
#include "QbxTrace.h"
#include "ToolsPaths.h"
#include "token/P11Token.h"
#include "token/UlvexStatus.h"

namespace UlvexTools {

namespace {

// Ties the lock to a scope, so that the early returns below, or an exception out of a reader,
// still release it. A copy would unlock the section twice, hence the deleted copying.
class Locked {
public:
    explicit Locked(QBX::CCriticalSection& section) : m_section(section) { m_section.Lock(); }
    ~Locked() { m_section.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    QBX::CCriticalSection& m_section;
};

}  // namespace

// Without the module, the session or the names, the item stays listed with no entries added.
void CUlvexTokenManager::ScanContainers(CUlvexTokenItem* item) {
    const uint32_t slot = item->GetSlotID();
    CP11Inter p11;
    if (p11.Init(ModulePath().c_str()) != CKR_OK || p11.OpenSession(slot) != CKR_OK) return;

    std::vector<unsigned char> names(TOOLS_NAMES_SIZE, 0);
    tag_H_DATA list{names.data(), names.size()};
    if (p11.EnumNames(list) != CKR_OK) return;
    std::vector<unsigned char> cert(TOOLS_CERT_SIZE), pub(TOOLS_PUBKEY_SIZE);
    WalkNameRecords(names.data(), list.length, names.size(), [&](const std::string& text) {
        const tag_H_DATA name{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), text.size()};
        // A container gives up to two entries, one for each usage; a failed read skips that usage
        // alone.
        for (uint8_t usage : {P11_SPEC_EXCHANGE, P11_SPEC_SIGN}) {
            uint8_t keyIndex = 0;
            uint32_t algorithm = 0, pairType = 0;
            std::memset(cert.data(), 0, cert.size());
            // The buffers serve every container, so both lengths start again at the full room;
            // afterwards they hold the size read.
            tag_H_DATA certData{cert.data(), cert.size()}, pubData{pub.data(), pub.size()};
            if (p11.GetContainerState(name, usage, &keyIndex, &algorithm, &pairType, &pubData, &certData) != CKR_OK)
                continue;
            item->AddCertItem(text.c_str(), usage, cert.data(), static_cast<uint32_t>(certData.length), pub.data(),
                              static_cast<uint32_t>(pubData.length), keyIndex, algorithm, pairType,
                              certData.length != 0 ? 1 : 0);
        }
    });
    // Comes after the walk because the flag depends on all the entries together.
    item->CheckTokenNeedClear();
}

CUlvexTokenList* CUlvexTokenManager::LoadTokenList_QELB() {
    Locked lock(tokenSection);
    m_ToKenList.RemoveAll();
    uint64_t slots[TOOLS_MAX_SLOTS] = {};
    uint64_t count = TOOLS_MAX_SLOTS;
    if (P11_TOKEN_GetSlotList(1, slots, &count) != 0) return &m_ToKenList;
    QBX_TRACE(QBX::qbxTraceGeneral, 3, "LoadTokenList_VARNO dwTokenCount %d\n", int(count));
    // The loop must stay inside slots: a reported count of 12 is traced as 12 but loads 10.
    if (count > TOOLS_MAX_SLOTS) count = TOOLS_MAX_SLOTS;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t slot = static_cast<uint32_t>(slots[i]);
        _S_DEV_CONFIG config{};
        // A key whose configuration cannot be read is listed all the same, zeroed.
        P11_TOKEN_GetTokenInfo(slot, nullptr, &config);
        ScanContainers(m_ToKenList.Add(slot, slot, config));
    }
    return &m_ToKenList;
}

// Add destroys the slot's old item, so the configuration is read first: on failure the list stays
// as it was.
void CUlvexTokenManager::LoadOne(uint32_t slot) {
    _S_DEV_CONFIG config{};
    if (P11_TOKEN_GetTokenInfo(slot, nullptr, &config) != 0) return;
    ScanContainers(m_ToKenList.Add(slot, slot, config));
}

CUlvexTokenList* CUlvexTokenManager::AddTokenList_QELB(uint32_t slot) {
    Locked lock(tokenSection);
    // A listed slot is left alone, which keeps pointers to its item valid.
    if (!m_ToKenList.Lookup(slot)) LoadOne(slot);
    return &m_ToKenList;
}

CUlvexTokenList* CUlvexTokenManager::LoadTokenListWithSlotID_QELB(uint32_t slot) {
    Locked lock(tokenSection);
    if (slot != 0) LoadOne(slot);
    return &m_ToKenList;
}

CUlvexTokenList* CUlvexTokenManager::RemoveTokenList(uint32_t slot) {
    Locked lock(tokenSection);
    m_ToKenList.Remove(slot);
    return &m_ToKenList;
}

CUlvexTokenItem* CUlvexTokenManager::LookupTokenItem(uint32_t slot) {
    Locked lock(tokenSection);
    return m_ToKenList.Lookup(slot);
}

uint32_t CUlvexTokenManager::LoadTokenInfo(CUlvexTokenItem* item) {
    Locked lock(tokenSection);
    if (!item) return Ulvex::ULVEX_E_FAIL;
    _S_DEV_CONFIG config{};
    const uint32_t size = sizeof config;
    std::memcpy(config.reserved, &size, sizeof size);
    const uint32_t status = P11_TOKEN_GetTokenInfo(item->GetSlotID(), nullptr, &config);
    // Assigning through the base type replaces the configuration part only; after a failed read
    // the item keeps its former one.
    if (status == 0) static_cast<_S_DEV_CONFIG&>(*item->GetTokenInfo()) = config;
    return status;
}

void CUlvexTokenManager::ReadTokenList(const std::function<void(CUlvexTokenList&)>& reader) {
    Locked lock(tokenSection);
    reader(m_ToKenList);
}

}  // namespace UlvexTools
