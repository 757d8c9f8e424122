// CGMUsbKeyCommonEx: a new key pair on the key and the certificate request for it, vouched for by
// the key's device certificate.
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CTokenStruct.h"
#include "GMUsbKeyCommonEx.h"
#include "GenKeyWorker.h"
#include "OpenAlg.h"
#include "OsslBase64.h"
#include "PluginTrace.h"
#include "SignErrors.h"
#include "SignHash.h"
#include "UlvexEventInfo.h"
#include "token/P11Token.h"
#include "token/UlvexStatus.h"

namespace {

constexpr int kKeyRsa1024 = 0, kKeyRsa2048 = 1, kKeySm2 = 2;
constexpr uint32_t kBufferRoom = 512, kDataRoom = 1024, kDeviceCertRoom = 1280;
constexpr uint32_t kUsageSign = 2;
constexpr uint8_t kDevicePairRsa = 28, kDevicePairSm2 = 29;
constexpr unsigned kTokenObjectFlags = 2, kReadDeviceCert = 64, kCleanAll = 3;

struct FreePkcs7 {
    void operator()(unsigned char* p) const { Ossl_PKCS7_free(p); }
};

// "{%08X-%04X-%04x}" of a new random UUID's first 32-bit, next 16-bit and next 16-bit fields.
bool NewContainerName(std::string& name) {
    unsigned char r[8];
    if (RAND_bytes(r, sizeof r) != 1) return false;
    uint32_t a;
    uint16_t b, c;
    std::memcpy(&a, r, 4);
    std::memcpy(&b, r + 4, 2);
    std::memcpy(&c, r + 6, 2);
    char text[32];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04x}", a, b, c);
    name = text;
    return true;
}

// Base64 in one line: the encoder's 64-character lines joined, the closing line feed kept.
std::string Base64OneLine(const unsigned char* bytes, int length) {
    // Room for the longest expansion: one byte becomes four characters, a line feed and perhaps a
    // NUL, 6 bytes in all, which is just what 2 * 1 + 4 gives.
    std::unique_ptr<char[]> text(new char[2 * size_t(length) + 4]());
    unsigned textLength = 0;
    Ossl_Base64Encode(bytes, length, text.get(), &textLength);
    std::string out;
    out.reserve(textLength);
    for (unsigned i = 0; i < textLength; ++i)
        if (text[i] != '\n') out += text[i];
    out += '\n';
    return out;
}

}  // namespace

long CGMUsbKeyCommonEx::GMCreatePKCS10(int certType, int keyType, int hashType, char* out) {
    m_ulLastError = 0;
    QBX_TRACE(g_PluginTrace, 5, "GMCreatePKCS10: certType %d, keyType %d, hash %d\n", certType, keyType, hashType);
    // SM2 goes with SM3 and with no other hash, and RSA never with SM3: the two tests must agree.
    // Whether the values are in range at all is settled later, in X_ParseP10Info.
    if ((keyType == kKeySm2) != (hashType == kSignHashSm3Index) || !out) return Fail(GM_E_PARAM);
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    // This must come before X_ParseP10Info, which builds the subject from the serial that the
    // check stores in m_config.
    if (long r = GM_CheckDevice(slot, config)) return Fail(r);
    auto request = std::make_unique<P10Request>();
    if (long r = X_ParseP10Info(certType, keyType, hashType, *request)) return Fail(r);
    if (long r = X_P10_CreateP10_BeforeSign(*request)) return Fail(r);
    return Fail(X_CreateP10(slot, *request, out));
}

long CGMUsbKeyCommonEx::X_ParseP10Info(int certType, int keyType, int hashType, P10Request& r) {
    // The hash range matters beyond this call: X_CreateP10 uses r.hashType as an index into
    // kSignHashes without testing it again.
    if (keyType < kKeyRsa1024 || keyType > kKeySm2 || (certType != 1 && certType != 2) || hashType < 0 ||
        hashType > kSignHashSm3Index)
        return GM_E_PARAM;
    // Serial A123456789 with SM2 and certType 1 gives A123456789#$0000; with RSA of either size
    // and certType 2 it gives A123456789#$0011. Trailing spaces of the serial stay, unlike in
    // MediaIdOf.
    const char* serial = reinterpret_cast<const char*>(m_config.serial);
    r.subject.assign(serial, strnlen(serial, 10));
    r.subject += "#$00";
    r.subject += keyType == kKeySm2 ? '0' : '1';
    r.subject += certType == 1 ? '0' : '1';
    X_P10_InitKeyPairStruct(certType, keyType, hashType, r);
    return 0;
}

void CGMUsbKeyCommonEx::X_P10_InitKeyPairStruct(int certType, int keyType, int hashType, P10Request& r) {
    r.hashType = hashType;
    _S_DEV_KEYPAIRINFO& k = r.info;
    const uint32_t size = sizeof k;
    std::memcpy(k.field0, &size, 4);
    k.keyNumber = 0;
    // Despite its name this field takes certType (1 or 2), not the algorithm; X_P10_CreateSignP10
    // passes it on as the pair type of the records.
    k.keyType = static_cast<uint8_t>(certType);
    k.bits = keyType == kKeyRsa1024 ? 1024 : keyType == kKeyRsa2048 ? 2048 : 256;
    k.hashFlags = hashType >= 0 && hashType <= kSignHashSm3Index ? kSignHashes[hashType].hashFlag : 0;
    // The lengths start as the room of each buffer and are later replaced by real sizes. The
    // pointers lead to the buffers of r, so the info block is of use only as long as r lives.
    k.publicKeyLength = kBufferRoom;
    k.publicKey = r.publicKey;
    k.paramLength = kDataRoom;
    k.param = r.data;
    k.replyLength = kBufferRoom;
    k.reply = r.signature;
}

long CGMUsbKeyCommonEx::X_P10_CreateP10_BeforeSign(P10Request& r) {
    _S_DEV_KEYPAIRINFO& k = r.info;
    k.field32 = 1;
    // No pair exists yet, so the body is laid out around a zeroed public key of the final length:
    // 64 bytes for SM2, 128 for RSA 1024 and 256 for RSA 2048.
    k.publicKeyLength = r.sm2() ? 64 : k.bits / 8;
    std::memset(r.publicKey, 0, k.publicKeyLength);
    const auto* cn = reinterpret_cast<const unsigned char*>(r.subject.data());
    const int cnLength = static_cast<int>(r.subject.size());
    int length = 0;
    // With a null output the call only measures, so the second call writes into r.data after the
    // size is known to fit.
    if (Ossl_PackageP10(cn, cnLength, r.publicKey, static_cast<int>(k.publicKeyLength), nullptr, 0, k.hashFlags,
                        nullptr, &length) != 1 ||
        length <= 0 || length > static_cast<int>(kDataRoom))
        return GM_E_PARAM;
    if (Ossl_PackageP10(cn, cnLength, r.publicKey, static_cast<int>(k.publicKeyLength), nullptr, 0, k.hashFlags,
                        r.data, &length) != 1)
        return GM_E_PARAM;
    k.paramLength = static_cast<uint32_t>(length);
    return 0;
}

long CGMUsbKeyCommonEx::X_CreateP10(uint32_t slot, P10Request& r, char* out) {
    if (long e = X_Login(slot)) return e;
    // What an enrolment cut between its records left (a container without its key records) goes
    // before the new pair is made.
    RemoveIncompleteContainers(slot, true);
    const int64_t status = X_GenKeyProc(slot, 1, &r.info, &r.keyNumber, &r.second);
    if (status != 0) {
        QBX_TRACE(g_PluginTrace, 5, "key generation: %08llX\n", static_cast<unsigned long long>(status));
        // The status is 64 bits wide and its low half is compared; only the no-room case keeps a
        // code of its own.
        return static_cast<uint32_t>(status) == Ulvex::ULVEX_E_NOROOM ? GM_E_NOROOM : GM_E_GENKEY;
    }
    // The key returns the SM2 point as X || Y; the pair's records keep the point 04 || X || Y.
    if (r.sm2() && r.info.publicKeyLength == 64) {
        // Source and target overlap by 63 bytes, so memcpy would not do. X_PackP10 steps over the
        // 04 again.
        std::memmove(r.publicKey + 1, r.publicKey, 64);
        r.publicKey[0] = 0x04;
        r.info.publicKeyLength = 65;
    }
    // This fills r.request and r.requestLength, which the device pair signs below, so it cannot
    // move down.
    if (long e = X_P10_CreateSignP10(slot, r)) return e;

    // The device pair vouches for the request.
    unsigned char deviceCert[kDeviceCertRoom];
    // The length goes in as room and comes back as size; a value under 64 or above the array is
    // refused before the bytes are used.
    uint32_t deviceCertLength = sizeof deviceCert;
    if (P11_TOKEN_ReadObjcet(slot, kReadDeviceCert, r.sm2() ? 2 : 1, deviceCert, &deviceCertLength) != 0 ||
        deviceCertLength < 64 || deviceCertLength > sizeof deviceCert)
        return GM_E_READ;
    unsigned char attestation[kBufferRoom];
    _S_DEV_ATTEST_PARAM a{};
    a.keyNumber = static_cast<uint8_t>(r.keyNumber);
    a.devicePair = r.sm2() ? kDevicePairSm2 : kDevicePairRsa;
    a.data = r.request;
    a.dataLength = static_cast<uint32_t>(r.requestLength);
    a.hashFlag = r.info.hashFlags;
    a.signature = attestation;
    a.signatureLength = sizeof attestation;
    if (P11_TOKEN_ManTokenParam(slot, 405, &a) != 0 || a.signatureLength > sizeof attestation) return GM_E_READ;
    unsigned char* p7 = nullptr;
    int p7Length = 0;
    if (Ossl_PKCS7_Sign(kSignHashes[r.hashType].digestType, r.request, r.requestLength, attestation,
                        static_cast<int>(a.signatureLength), deviceCert, static_cast<int>(deviceCertLength), &p7,
                        &p7Length) != 1)
        return GM_E_PKCS7;
    std::unique_ptr<unsigned char, FreePkcs7> signedData(p7);

    const std::string text =
        Base64OneLine(r.request, r.requestLength) + "|" + Base64OneLine(signedData.get(), p7Length);
    // Every caller provides GM_P10_OUT_SIZE bytes: a longer result is not written.
    if (text.size() + 1 > GM_P10_OUT_SIZE) return GM_E_OTHER;
    // This is the one write to out, so a failure at an earlier step leaves the caller's buffer
    // untouched; the extra byte is the NUL.
    std::memcpy(out, text.c_str(), text.size() + 1);

    m_ulLastError = 0;
    AnnounceAddedObjects(slot);
    return 0;
}

void CGMUsbKeyCommonEx::AnnounceAddedObjects(uint32_t slot) {
    // Neither result is checked: the objects are on the key already, and a lost notice does not
    // change what the caller returns.
    P11_TOKEN_CleanCache(slot, kCleanAll);
    _ULVEX_EVENT_INFO event{};
    event.type = DATA_ADDCERT;
    event.slotId = slot;
    P11_TOKEN_AppendEvent(&event);
}

long CGMUsbKeyCommonEx::X_P10_CreateSignP10(uint32_t slot, P10Request& r) {
    if (long e = X_CreateObject(slot, r.sm2() ? 2 : 1, kUsageSign, r.info.keyType, r.info.keyNumber, r.publicKey,
                                r.info.publicKeyLength))
        return e;
    return X_PackP10(r);
}

long CGMUsbKeyCommonEx::X_CreateObject(uint32_t slot, uint32_t keyType, uint32_t usage, uint32_t pairType,
                                       uint32_t keyIndex, const unsigned char* publicKey, uint32_t publicKeyLength) {
    Ulvex::KeyPairRecordInfo info;
    if (!NewContainerName(info.containerName)) return GM_E_WRITEOBJECTS;
    info.pairType = static_cast<uint8_t>(pairType);
    info.usage = static_cast<uint8_t>(usage);
    info.keyIndex = static_cast<uint8_t>(keyIndex);
    info.sm2 = keyType == 2;
    auto write = [&](Ulvex::CTokenStruct record, uint32_t keyMask) {
        uint32_t index = 0;
        return P11_TOKEN_CreateTokenObjcet(slot, kTokenObjectFlags, &index, record.Data(), record.Length(), keyMask) ==
               0;
    };
    // The order lets a cut be recognised: what remains is a container without a private key, or
    // one with a private key and no public key, and the next enrolment's cleanup looks for both.
    // The private key's mask has one bit for its pair: index 1 gives 1, index 3 gives 4, index 0
    // gives none.
    if (!write(Ulvex::BuildContainerObject(info.containerName), 0) ||
        !write(Ulvex::BuildPrivateKeyObject(info), keyIndex ? 1u << (keyIndex - 1) : 0) ||
        !write(Ulvex::BuildPublicKeyObject(info, publicKey, publicKeyLength), 0))
        return GM_E_WRITEOBJECTS;
    return 0;
}

long CGMUsbKeyCommonEx::X_PackP10(P10Request& r) {
    // The request builder takes the SM2 point without its 04.
    const bool sm3 = r.info.hashFlags == SIGN_HASH_SM3;
    const unsigned char* key = sm3 ? r.publicKey + 1 : r.publicKey;
    const int keyLength = static_cast<int>(r.info.publicKeyLength) - (sm3 ? 1 : 0);
    const auto* cn = reinterpret_cast<const unsigned char*>(r.subject.data());
    const int cnLength = static_cast<int>(r.subject.size());
    // replyLength began as the buffer's room of 512; by now it must hold the signature's real
    // length.
    const int signatureLength = static_cast<int>(r.info.replyLength);
    int length = 0;
    if (Ossl_PackageP10(cn, cnLength, key, keyLength, r.signature, signatureLength, r.info.hashFlags, nullptr,
                        &length) != 1 ||
        length <= 0 || length > static_cast<int>(sizeof r.request) ||
        Ossl_PackageP10(cn, cnLength, key, keyLength, r.signature, signatureLength, r.info.hashFlags, r.request,
                        &length) != 1)
        return GM_E_PKCS10;
    r.requestLength = length;
    return 0;
}
