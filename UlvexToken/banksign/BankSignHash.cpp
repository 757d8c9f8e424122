// Split of the bank-signature text and the chaining state of its first part.
#include "BankSignHash.h"

#include <openssl/crypto.h>

#include <cstring>

#include "OsslDigest.h"
#include "Sm2.h"

// Splits a text at its display list and hashes the part before it in whole blocks, so that the key
// can finish the hash. Prepare finds the list, looks the hash up in one table, and stores the
// chaining state and the unhashed rest. HandOver lends both as pointers, and X_GetSignData turns
// them into the command, taking the state length from the same table. Prepare must have succeeded
// before HandOver, and the object must outlive the block it lends.
const char kDisplayListOpen[] = "<list name=\"_tavo_key_display\">";
const char kDisplayListClose[] = "</list>";

namespace {

struct HashInfo {
    uint32_t flag;
    int osslType;
    unsigned char id;
    // Length of the chaining state, not of the digest: SHA-384 has 64 here because it runs on
    // eight 64-bit words like SHA-512 and shortens the result to 48 bytes at the end.
    unsigned int stateLength;
    unsigned int block;
};

const HashInfo kHashes[] = {
    {SIGN_HASH_SHA1, OSSL_HASH_SHA1, 0x20, 20, 64},     {SIGN_HASH_MD5, OSSL_HASH_MD5, 0x21, 16, 64},
    {SIGN_HASH_SHA256, OSSL_HASH_SHA256, 0x22, 32, 64}, {SIGN_HASH_SHA384, OSSL_HASH_SHA384, 0x23, 64, 128},
    {SIGN_HASH_SHA512, OSSL_HASH_SHA512, 0x24, 64, 128}, {SIGN_HASH_SM3, OSSL_HASH_SM3, 0x06, 32, 64},
};

const HashInfo* FindHash(uint32_t flag) {
    for (const HashInfo& h : kHashes)
        if (h.flag == flag) return &h;
    return nullptr;
}

long Find(const unsigned char* data, size_t length, const char* tag, size_t from) {
    const size_t n = std::strlen(tag);
    // Written as a sum because length - n would wrap around for data shorter than the tag.
    for (size_t i = from; i + n <= length; ++i)
        if (std::memcmp(data + i, tag, n) == 0) return static_cast<long>(i);
    return -1;
}

}  // namespace

unsigned char X_GetHashID(unsigned int hashFlag, unsigned int* stateLength) {
    const HashInfo* h = FindHash(hashFlag);
    if (stateLength) *stateLength = h ? h->stateLength : 0;
    return h ? h->id : 0x00;
}

long FindDisplayList(const unsigned char* data, unsigned int length) {
    if (data == nullptr) return -1;
    const long open = Find(data, length, kDisplayListOpen, 0);
    if (open < 0) return -1;
    // Starts behind the opening tag, so a closing tag earlier in the text does not count.
    if (Find(data, length, kDisplayListClose, static_cast<size_t>(open) + std::strlen(kDisplayListOpen)) < 0) return -1;
    return open;
}

CBankSignHash::~CBankSignHash() {
    OPENSSL_cleanse(m_state, sizeof m_state);
    if (!m_remain.empty()) OPENSSL_cleanse(m_remain.data(), m_remain.size());
}

uint32_t CBankSignHash::Prepare(const _S_DEV_SIGN_PARAM& request) {
    const long d = FindDisplayList(request.pData, request.ulDataLen);
    const HashInfo* info = FindHash(request.ulHashFlag);
    if (d < 0 || info == nullptr) return BANKSIGN_BAD_ARGUMENT;
    const bool sm2 = request.ulAlgType == SIGN_ALG_SM2;

    unsigned char Z[32];
    int zLength = 0;
    if (sm2) {
        if (request.pPubKey == nullptr || request.ulPubKeyLen != 64) return BANKSIGN_BAD_ARGUMENT;
        unsigned char point[65];
        // 0x04 marks an uncompressed point; the 64 key bytes follow as its two 32-byte
        // coordinates.
        point[0] = 0x04;
        std::memcpy(point + 1, request.pPubKey, 64);
        Ossl_Z_SM3(point, sizeof point, reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, Z,
                   &zLength);
        if (zLength != 32) return BANKSIGN_BAD_ARGUMENT;
    }

    OSSL_DIGEST_CTX* ctx = nullptr;
    if (!Ossl_DigestInit(&ctx, info->osslType)) return BANKSIGN_BAD_ARGUMENT;
    int stateLength = 0;
    bool ok = !sm2 || Ossl_DigestUpdate(ctx, Z, 32);
    ok = ok && Ossl_DigestUpdateEx(ctx, request.pData, static_cast<unsigned>(d), m_state, &stateLength);
    unsigned char scratch[64];
    int scratchLength = 0;
    // Runs after a failed update too; the digest itself is not needed, just the state taken before
    // it, so it is wiped.
    Ossl_DigestFinal(ctx, scratch, &scratchLength);
    OPENSSL_cleanse(scratch, sizeof scratch);
    if (!ok || static_cast<unsigned int>(stateLength) != info->stateLength) return BANKSIGN_BAD_ARGUMENT;
    m_stateLength = info->stateLength;

    // The hashed stream is Z || text for SM2 and the text otherwise; the key gets the rest of it.
    const size_t prefix = sm2 ? 32 : 0;
    const size_t before = prefix + static_cast<size_t>(d);
    // Rounds down to whole blocks. For SM2 with SM3 and a list at offset 100, 132 bytes precede
    // it, 128 count as hashed, and the rest starts at text offset 128 - 32 = 96.
    m_hashed = static_cast<uint32_t>(before / info->block * info->block);
    m_remain.clear();
    // Applies when the list comes early: at offset 20, 52 bytes fill no block, so the rest is all
    // of Z followed by the whole text.
    if (m_hashed < prefix) m_remain.assign(Z + m_hashed, Z + prefix);
    const size_t textFrom = m_hashed > prefix ? m_hashed - prefix : 0;
    m_remain.insert(m_remain.end(), request.pData + textFrom, request.pData + request.ulDataLen);
    OPENSSL_cleanse(Z, sizeof Z);
    m_keyId = request.ulKeyID;
    m_hashFlag = request.ulHashFlag;
    return 0;
}

_S_DEV_SIGN_HASH CBankSignHash::HandOver(const _S_DEV_SIGN_PARAM& request) {
    _S_DEV_SIGN_HASH h;
    std::memset(&h, 0, sizeof h);
    h.ulSize = sizeof h;
    h.ulKeyID = m_keyId;
    h.ulHashFlag = m_hashFlag;
    h.ulHashedLen = m_hashed;
    h.pState = m_state;
    h.ulRemainLen = static_cast<uint32_t>(m_remain.size());
    h.pRemain = m_remain.data();
    h.ulSignLen = request.ulSignLen;
    h.pSign = request.pSign;
    return h;
}

bool X_GetSignData(const _S_DEV_SIGN_HASH& hash, std::vector<unsigned char>& command) {
    unsigned int stateLength = 0;
    const unsigned char id = X_GetHashID(hash.ulHashFlag, &stateLength);
    // 14 is the seven-byte command header plus seven bytes of key id, hash identifier, zero and
    // hashed length. A 32-byte state with 200 remaining bytes gives 246, and Lc, which leaves out
    // the header, is 239 or 00 EF.
    const size_t total = static_cast<size_t>(stateLength) + hash.ulRemainLen + 14;
    if (total > SIGN_MAX_COMMAND || (stateLength && !hash.pState) || (hash.ulRemainLen && !hash.pRemain)) return false;
    const size_t lc = total - 7;
    command.assign({0xE0, 0x22, 0x41, 0xE6, 0x00, static_cast<unsigned char>(lc >> 8), static_cast<unsigned char>(lc),
                    static_cast<unsigned char>(hash.ulKeyID), id, 0x00,
                    static_cast<unsigned char>(hash.ulHashedLen >> 24), static_cast<unsigned char>(hash.ulHashedLen >> 16),
                    static_cast<unsigned char>(hash.ulHashedLen >> 8), static_cast<unsigned char>(hash.ulHashedLen)});
    command.insert(command.end(), hash.pState, hash.pState + stateLength);
    command.insert(command.end(), hash.pRemain, hash.pRemain + hash.ulRemainLen);
    return true;
}
