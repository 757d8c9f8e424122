// CGMUsbKeyCommonEx: splitting a requested subject and finding the signing certificate on the key
// by its subject or by the MD5 of its public key.
#include <cstring>

#include "GMUsbKeyCommonEx.h"
#include "OsslCert.h"
#include "OsslDigest.h"
#include "SignErrors.h"

namespace {

// The value after the first "lower" key, else the first "upper" key, up to the first "," or the end.
bool FindPart(const char* text, const char* lower, const char* upper, std::string& value) {
    // The lower-case key wins even when the upper-case one stands earlier; mixed case such as
    // "Cn=" is not recognised. Both spellings must have the same length, as the value's start is
    // computed from lower alone.
    const char* at = std::strstr(text, lower);
    if (!at) at = std::strstr(text, upper);
    if (!at) return false;
    const char* from = at + std::strlen(lower);
    const char* end = std::strchr(from, ',');
    value.assign(from, end ? size_t(end - from) : std::strlen(from));
    return true;
}

// out needs max + 1 bytes. A longer value is cut without notice.
void CopyBounded(char* out, const std::string& value, size_t max) {
    const size_t n = value.size() < max ? value.size() : max;
    std::memcpy(out, value.data(), n);
    out[n] = 0;
}

// A DN part's value for the exact match: it ends at the first ", " after the key, else at the
// first ",", else at the end of the DN.
bool DnPart(const std::string& dn, const char* lower, const char* upper, std::string& value) {
    // Ending at ", " lets a value hold a bare comma: in "O=A,B, OU=C" the organisation is "A,B",
    // where FindPart would stop at "A".
    size_t at = dn.find(lower);
    if (at == std::string::npos) at = dn.find(upper);
    if (at == std::string::npos) return false;
    const size_t from = at + std::strlen(lower);
    size_t end = dn.find(", ", from);
    if (end == std::string::npos) end = dn.find(',', from);
    value = dn.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return true;
}

// Takes either case, since the low four bits of a letter count from 1: 'a' (0x61) and 'A' (0x41)
// both give 1 + 9 = 10. The argument is expected to be a hex digit.
int HexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : (c & 0x0F) + 9; }

}  // namespace

// cn must have room for 1023 bytes, ou and o for 256 each. A text without a cn key is taken whole
// as the cn, so a plain "Shop 7" is later searched for as it stands. A null text leaves all three
// empty, which MatchDN accepts for any subject.
void CGMUsbKeyCommonEx::X_ParseQELBDN(const char* text, char* cn, char* ou, char* o) {
    cn[0] = ou[0] = o[0] = 0;
    if (!text) return;
    std::string value;
    if (!FindPart(text, "cn=", "CN=", value)) {
        CopyBounded(cn, text, 1022);
        return;
    }
    CopyBounded(cn, value, 1022);
    if (FindPart(text, "ou=", "OU=", value)) CopyBounded(ou, value, 255);
    if (FindPart(text, "o=", "O=", value)) CopyBounded(o, value, 255);
}

// Mind the order cn, o, ou, which differs from X_ParseQELBDN. With all three given, the parts must
// be equal; otherwise each given part need only occur somewhere in the subject. So "Shop 7" alone
// matches "CN=Shop 71, OU=East, O=Firm", but together with "Firm" and "East" it does not.
bool CGMUsbKeyCommonEx::MatchDN(const std::string& dn, const char* cn, const char* o, const char* ou) {
    if (*cn && *o && *ou) {
        std::string c, org, unit;
        return DnPart(dn, "cn=", "CN=", c) && DnPart(dn, "o=", "O=", org) && DnPart(dn, "ou=", "OU=", unit) &&
               c == cn && org == o && unit == ou;
    }
    if (*o && *ou && !*cn) return dn.find(o) != std::string::npos && dn.find(ou) != std::string::npos;
    for (const char* part : {cn, o, ou})
        if (*part && dn.find(part) == std::string::npos) return false;
    return true;
}

void CGMUsbKeyCommonEx::X_PackageListData(const std::string& mediaId, uint8_t keyIndex, uint8_t alg, uint8_t keySpec,
                                          uint8_t pairType, const unsigned char* pubKey, uint32_t pubKeyLen,
                                          const unsigned char* cert, uint32_t certLen, CertDataList& list) {
    _ST_REG_CERTDATA e;
    e.mediaId = mediaId;
    char dn[513] = {};
    int dnLength = 512;
    // A certificate whose subject cannot be parsed is still listed, with an empty subject, so that
    // the search by public key can find it.
    if (Ossl_ParseCertDN(cert, static_cast<int>(certLen), dn, &dnLength) == 0 && dnLength > 0)
        e.subject.assign(dn, static_cast<size_t>(dnLength));
    e.keyIndex = keyIndex;
    e.alg = alg;
    e.keySpec = keySpec;
    e.pairType = pairType;
    // Copies are needed here: the walk passes pointers into m_work and m_pubKeys, which the next
    // container overwrites.
    e.cert.assign(cert, cert + certLen);
    e.pubKey.assign(pubKey, pubKey + pubKeyLen);
    list.push_back(std::move(e));
}

// Fills m_names for the walks below. On success the session stays open, because they go on reading
// through it; when a listing fails it is closed first. A key without containers gives 0 and a
// length of 0.
long CGMUsbKeyCommonEx::ListContainerNames(uint32_t slot, uint64_t* length) {
    CP11Inter& p11 = m_p11.Inter();
    *length = 0;
    if (p11.OpenSession(slot) != CKR_OK) return GM_E_NOKEY;
    // Ask for the size first, so that no container (and none of its certificates) is dropped.
    if (m_p11.EnumConFromToken(nullptr, 0, length) != 0) {
        p11.CloseSession();
        return GM_E_NOKEY;
    }
    m_names.assign(*length, 0);
    if (*length && m_p11.EnumConFromToken(m_names.data(), m_names.size(), length) != 0) {
        p11.CloseSession();
        return GM_E_NOKEY;
    }
    return 0;
}

void CGMUsbKeyCommonEx::ForEachContainerName(const std::vector<unsigned char>& names, uint64_t length,
                                             const std::function<bool(const std::string&)>& visit) {
    // Each record is a two-byte big-endian length and the name: 00 05 and five bytes, with the
    // next record seven bytes on. A length beyond the buffer visits nothing, and a cut-off last
    // record is dropped.
    for (size_t at = 0; at + 2 <= length && length <= names.size();) {
        const size_t n = (size_t(names[at]) << 8) | names[at + 1];
        if (at + 2 + n > length) break;
        const std::string name(reinterpret_cast<const char*>(&names[at + 2]), n);
        at += 2 + n;
        if (!visit(name)) return;
    }
}

// Needs a preceding ListContainerNames. The visitor sees up to two states per container, exchange
// before signing, and its pointers hold only during that call. It must not list the containers
// again, as that would refill m_names under the walk. Stopping early by returning false still
// yields 0.
long CGMUsbKeyCommonEx::ForEachContainerState(uint64_t length, const ContainerVisitor& visit) {
    long result = 0;
    ForEachContainerName(m_names, length, [&](const std::string& name) {
        for (uint8_t spec : {P11_SPEC_EXCHANGE, P11_SPEC_SIGN}) {
            ContainerState st;
            st.name = &name;
            st.spec = spec;
            // Both lengths are reset to the full room for each query, as the previous one replaced
            // them with the sizes it found.
            st.pubKeyLen = sizeof m_pubKeys;
            st.certLen = static_cast<uint32_t>(m_work.size());
            const uint32_t rv = m_p11.GetContainerState(name.c_str(), spec, &st.keyIndex, &st.alg, &st.pairType,
                                                        m_pubKeys, &st.pubKeyLen, m_work.data(), &st.certLen);
            // A usage without its keys is skipped; a key that can no longer be read ends the walk, so
            // that a key pulled out mid-walk is reported as gone, not as holding no certificate.
            if (CP11Inter::KeyUnreadable(rv)) {
                result = GM_E_NOKEY;
                return false;
            }
            if (rv != 0) continue;
            st.pubKey = m_pubKeys;
            st.cert = m_work.data();
            if (!visit(st)) return false;
        }
        return true;
    });
    return result;
}

long CGMUsbKeyCommonEx::CollectCandidates(uint32_t slot, CertDataList& list) {
    uint64_t length = 0;
    if (long r = ListContainerNames(slot, &length)) return r;
    // No containers is reported here. Containers without certificates give 0 and an empty list,
    // which both searches then turn into GM_E_NOCERT.
    if (length == 0) return GM_E_NOCERT;
    const std::string mediaId = MediaIdOf(m_config);
    return ForEachContainerState(length, [&](const ContainerState& st) {
        if (st.certLen)
            X_PackageListData(mediaId, st.keyIndex, static_cast<uint8_t>(st.alg), st.spec,
                              static_cast<uint8_t>(st.pairType), st.pubKey, st.pubKeyLen, st.cert, st.certLen, list);
        return true;
    });
}

long CGMUsbKeyCommonEx::Take(const _ST_REG_CERTDATA& e, CertFound& found) {
    // Checked before the first assignment, so an entry too large for the fixed arrays leaves found
    // unchanged.
    if (e.cert.size() > sizeof found.cert || e.pubKey.size() > sizeof found.pubKey) return GM_E_NOCERT;
    found.keyIndex = e.keyIndex;
    found.alg = e.alg;
    found.keySpec = e.keySpec;
    found.pairType = e.pairType;
    std::memcpy(found.cert, e.cert.data(), e.cert.size());
    found.certLen = static_cast<uint32_t>(e.cert.size());
    std::memcpy(found.pubKey, e.pubKey.data(), e.pubKey.size());
    found.pubKeyLen = static_cast<uint32_t>(e.pubKey.size());
    return 0;
}

// The first match decides: if Take refuses it, no later candidate is tried. A null mediaId accepts
// every entry. The media id compared comes from m_config, not from the configuration argument,
// which is unused.
long CGMUsbKeyCommonEx::X_P7_FindCert_DN(uint32_t slot, _S_DEV_CONFIG, const char* mediaId, const char* cn,
                                         const char* o, const char* ou, CertFound& found) {
    CertDataList list;
    if (long r = CollectCandidates(slot, list)) return r;
    long result = GM_E_NOCERT;
    for (const auto& e : list) {
        if (mediaId && e.mediaId != mediaId) continue;
        if (!MatchDN(e.subject, cn, o, ou)) continue;
        result = Take(e, found);
        break;
    }
    FreeListData(list);
    return result;
}

long CGMUsbKeyCommonEx::X_P7_FindCert_PubKey(uint32_t slot, _S_DEV_CONFIG, const char*, const char* md5Hex,
                                             CertFound& found) {
    CertDataList list;
    if (long r = CollectCandidates(slot, list)) return r;
    long result = GM_E_NOCERT;
    for (const auto& e : list) {
        // Matches on the certificate's own key, not on the public key read from the container, and
        // without regard to the media id.
        if (!CompareCertPubKeyMD5(e.cert.data(), static_cast<uint32_t>(e.cert.size()), md5Hex)) continue;
        result = Take(e, found);
        break;
    }
    FreeListData(list);
    return result;
}

bool CGMUsbKeyCommonEx::CertPubKeyMD5(const unsigned char* cert, uint32_t certLen, unsigned char digest[16]) {
    unsigned char key[300];
    int keyLength = sizeof key;
    if (!Ossl_GetCertPublicKeyBer(cert, certLen, key, &keyLength)) return false;
    OSSL_DIGEST_CTX* ctx = nullptr;
    if (!Ossl_DigestInit(&ctx, 2)) return false;
    Ossl_DigestUpdate(ctx, key, static_cast<unsigned>(keyLength));
    unsigned char out[64];
    int outLength = sizeof out;
    // The length is checked because exactly 16 bytes are copied to the caller; digest is written
    // only on success.
    if (!Ossl_DigestFinal(ctx, out, &outLength) || outLength != 16) return false;
    std::memcpy(digest, out, 16);
    return true;
}

bool CGMUsbKeyCommonEx::CompareCertPubKeyMD5(const unsigned char* cert, uint32_t certLen, const char* md5Hex) {
    // Halving the length admits 32 or 33 characters, of which the first 32 are read. Each pair
    // makes one byte: "A3" gives (10 << 4) | 3 = 163.
    if (!md5Hex || std::strlen(md5Hex) / 2 != 16) return false;
    unsigned char digest[16];
    if (!CertPubKeyMD5(cert, certLen, digest)) return false;
    for (int i = 0; i < 16; ++i)
        if (((HexValue(md5Hex[2 * i]) << 4) | HexValue(md5Hex[2 * i + 1])) != digest[i]) return false;
    return true;
}
