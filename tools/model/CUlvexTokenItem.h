// The tools app's token item: one key's device configuration and the key pairs found in its
// containers, numbered 1, 2, 3 ... in the order found. It extends the token library's item, so
// that the token list owns and deletes it.
#pragma once
#include <cstdint>

#include "CUlvexCertItem.h"
#include "QbxMap.h"
#include "QbxString.h"
#include "token/CUlvexTokenList.h"
#include "token/DevConfig.h"

namespace UlvexTools {

// The key's 396-byte configuration followed by the flag set when a container holds a key pair
// without a certificate.
struct CUlvexTokenInfo : _S_DEV_CONFIG {
    uint8_t needClear = 0;

    // The 32-byte label and the 16-byte serial number as text (up to a NUL), trailing white
    // space removed.
    QBX::CStringT GetLabel() const;
    QBX::CStringT GetSerialNum() const;
};

class CUlvexTokenItem : public ::CUlvexTokenItem {
public:
    CUlvexTokenItem(uint32_t slot, const _S_DEV_CONFIG& config);
    ~CUlvexTokenItem() override;
    CUlvexTokenItem(const CUlvexTokenItem&) = delete;
    CUlvexTokenItem& operator=(const CUlvexTokenItem&) = delete;

    // A new entry under index GetCertNum() + 1, owned by this item.
    CUlvexCertItem* AddCertItem(const char* name, uint32_t usage, const unsigned char* cert, uint32_t certLen,
                                const unsigned char* pub, uint32_t pubLen, uint32_t keyIndex, uint32_t algorithm,
                                uint32_t pairType, uint8_t valid);
    // Indexes 1 .. GetCertNum(); null otherwise.
    CUlvexCertItem* GetCertItem(uint32_t index) const;
    uint32_t GetCertNum() const { return m_certNum; }
    uint32_t GetValidCertCount() const;
    // needClear: 1 exactly when some entry has no certificate (0 without entries); returns it.
    uint8_t CheckTokenNeedClear();
    uint32_t GetSlotID() const { return m_slotID; }
    CUlvexTokenInfo* GetTokenInfo() { return &m_tokenInfo; }
    const CUlvexTokenInfo* GetTokenInfo() const { return &m_tokenInfo; }

    // Deletes a container's objects after the user PIN has been verified on the key (usage 0:
    // the whole container; 1 or 2: that key pair and its certificate, never the other usage's
    // objects). 0, a status of the PIN check, or the PKCS#11 failure in the helper code set.
    uint32_t DeleteCert(const char* name, uint32_t slot, uint32_t usage);
    // The PIN pad's verification dialog for the key's user PIN, in the key's language.
    uint32_t X_InputPasswd(uint32_t slot, const _S_DEV_CONFIG& config);

private:
    CUlvexTokenInfo m_tokenInfo;
    uint32_t m_slotID;
    uint32_t m_certNum = 0;
    QBX::CQbxMap<unsigned int, CUlvexCertItem*> m_certItems;
};

}  // namespace UlvexTools
