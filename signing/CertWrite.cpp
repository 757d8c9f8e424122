// CGMUsbKeyCommonEx: writing the certificate the bank issued for a request into the container whose
// public key it carries, then removing older certificates of the same subject and issuer.
#include <cstring>
#include <string>
#include <vector>

#include "CTokenStruct.h"
#include "CertItem.h"
#include "GMUsbKeyCommonEx.h"
#include "OsslBase64.h"
#include "OsslCert.h"
#include "PluginTrace.h"
#include "SignErrors.h"
#include "token/P11Token.h"

namespace {

constexpr uint32_t kCertObjectFlags = 10;

}  // namespace

long CGMUsbKeyCommonEx::GMWritePKCS7(const char* text) {
    m_ulLastError = 0;
    QBX_TRACE(g_PluginTrace, 5, "GMWritePKCS7\n");
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    if (long r = GM_CheckDevice(slot, config)) return Fail(r);
    if (!text) return Fail(GM_E_PARSEP7);
    std::string first, second;
    const int count = X_P10_ParseCount(text, first, second);
    if (count == 2 && second.find("||") != std::string::npos) return Fail(GM_E_PARSEP7);

    // What a cut removal of older certificates left (records without their private key) goes first.
    RemoveIncompleteContainers(slot, false);
    m_delCerts.clear();
    m_writtenLen[0] = m_writtenLen[1] = 0;
    long r = X_WriteP7(count, 1, slot, config, first.data(), first.size());
    if (r == 0 && count == 2) {
        r = X_WriteP7(2, 2, slot, config, second.data(), second.size());
        // The first certificate is on the key although the second failed: every process must see it.
        if (r != 0 && m_writtenLen[1] == 0) AnnounceAddedObjects(slot);
    }
    m_delCerts.clear();
    return Fail(r);
}

long CGMUsbKeyCommonEx::X_WriteP7(int count, int index, uint32_t slot, const _S_DEV_CONFIG&, const char* text,
                                  size_t length) {
    // The caller's text stays as it is: the item is unarmoured and broken into lines in a copy.
    const std::string item = CertItemBase64(text, length);
    std::vector<unsigned char> decoded(item.size() + 1000);
    int decodedLength = 0;
    Ulvex::KeyPairRecordInfo match;
    unsigned char cert[4096];
    uint32_t certLength = sizeof cert;
    long r = GM_E_PARSEP7;
    if (Ossl_Base64Decode(item.data(), static_cast<int>(item.size()), decoded.data(), &decodedLength) == 1 &&
        decodedLength > 0)
        r = X_WriteP7_CheckCN(slot, decoded.data(), decodedLength, match, cert, &certLength);
    // A key that could not be read is reported as gone; any other failure of the check as an item
    // that does not fit the key.
    if (r) return r == GM_E_CERTAGAIN || r == GM_E_NOKEY ? r : GM_E_PARSEP7;
    const int half = count == 2 && index == 2 ? 1 : 0;
    if (m_certInPlace) {
        if (count == 2) return GM_E_CERTAGAIN;
        // The same certificate again: a write of it that was cut after its record may have left
        // older certificates that it was to remove. They go now; the answer stays -353.
        std::memcpy(m_written[half], cert, certLength);
        m_writtenLen[half] = certLength;
        const long d = X_DelCerts(slot, m_delCerts, m_written[0], m_writtenLen[0], nullptr, 0);
        bool removed = false;
        for (const _st_delcerts& c : m_delCerts) removed = removed || c.deleted;
        if (removed || d) AnnounceAddedObjects(slot);
        return d ? (d == GM_E_CANCELED ? GM_E_CANCELED : GM_E_OTHER) : GM_E_CERTAGAIN;
    }

    Ulvex::CTokenStruct record = Ulvex::BuildCertObject(match, cert, certLength);
    uint32_t handle = 0;
    if (P11_TOKEN_CreateTokenObjcet(slot, kCertObjectFlags, &handle, record.Data(), record.Length(), 0) != 0)
        return GM_E_WRITECERT;
    std::memcpy(m_written[half], cert, certLength);
    m_writtenLen[half] = certLength;
    if (count == 2 && index == 1) return 0;

    long result = 0;
    if (long d = X_DelCerts(slot, m_delCerts, m_written[0], m_writtenLen[0], m_writtenLen[1] ? m_written[1] : nullptr,
                            m_writtenLen[1]))
        result = d == GM_E_CANCELED ? GM_E_CANCELED : GM_E_OTHER;
    AnnounceAddedObjects(slot);
    return result;
}

long CGMUsbKeyCommonEx::X_WriteP7_CheckCN(uint32_t slot, const unsigned char* item, int itemLength,
                                          Ulvex::KeyPairRecordInfo& match, unsigned char* cert, uint32_t* certLen) {
    uint64_t length = 0;
    if (long r = ListContainerNames(slot, &length)) return r;
    const uint32_t room = *certLen;
    bool found = false;
    long result = 0;
    m_certInPlace = false;
    const long walked = ForEachContainerState(length, [&](const ContainerState& st) {
        unsigned char der[4096];
        unsigned derLength = sizeof der;
        if (Ossl_GetCertFromP7(item, itemLength, st.pubKey, static_cast<int>(st.pubKeyLen), der, &derLength) == 1 &&
            derLength <= room) {
            // The place holds this very certificate: the scan goes on for the older ones beside it.
            if (st.certLen == derLength && std::memcmp(st.cert, der, derLength) == 0) {
                std::memcpy(cert, der, derLength);
                *certLen = derLength;
                m_certInPlace = true;
                return true;
            }
            if (st.certLen) {
                result = GM_E_CERTAGAIN;
                return false;
            }
            if (m_certInPlace) return true;
            // An empty place for the certificate; a later one replaces it.
            match.containerName = *st.name;
            match.keyIndex = st.keyIndex;
            match.usage = st.spec;
            match.pairType = static_cast<uint8_t>(st.pairType);
            match.sm2 = st.alg == 2;
            std::memcpy(cert, der, derLength);
            *certLen = derLength;
            found = true;
            return true;
        }
        if (st.certLen == 0 || st.certLen > sizeof(_st_delcerts::cert) ||
            st.name->size() >= sizeof(_st_delcerts::containerName))
            return true;
        for (const _st_delcerts& c : m_delCerts)
            if (c.keySpec == st.spec && *st.name == c.containerName) return true;  // seen by the first item
        m_delCerts.emplace_back();
        _st_delcerts& c = m_delCerts.back();
        std::memcpy(c.cert, st.cert, st.certLen);
        c.certLen = st.certLen;
        std::memcpy(c.containerName, st.name->data(), st.name->size());
        c.keySpec = st.spec;
        return true;
    });
    if (walked) return walked;
    if (result) return result;
    return found || m_certInPlace ? 0L : long(GM_E_PARSEP7);
}
