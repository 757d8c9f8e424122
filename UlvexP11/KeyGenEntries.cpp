// Secret-key and key-pair generation: the key makes the key material, the module builds the objects
// in its local list and writes them into the key's object store.
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "CCK_Object_List.h"
#include "SessionCheck.h"
#include "SessionSearch.h"
#include "token/P11Token.h"

namespace {
enum : CK_ATTRIBUTE_TYPE {
    kClass = 0x0, kPrivate = 0x2, kToken = 0x1, kValue = 0x11, kKeyType = 0x100, kModulus = 0x120,
    kModulusBits = 0x121, kPublicExponent = 0x122, kEcParams = 0x180, kEcPoint = 0x181, kKeyIndex = 0x80000002, kKeyUsage = 0x80000003,
    kContainer = 0x80000004,
};
constexpr CK_ULONG kKeyTypeEc = 3;
constexpr size_t kContainerMax = 256, kPublicKeyMax = 256;
// The key makes SM2 pairs only: the DER object identifier of the SM2 curve (1.2.156.10197.1.301).
const CK_BYTE kSm2Curve[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// The RSA sizes the key makes.
bool KeyMakesRsaBits(CK_ULONG bits) { return bits == 1024 || bits == 2048; }

const CK_ATTRIBUTE* FindAttr(const CK_ATTRIBUTE* t, CK_ULONG n, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; t && i < n; ++i)
        if (t[i].type == type) return &t[i];
    return nullptr;
}

bool ReadLocalBool(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    CK_BYTE b = 0;
    CK_ATTRIBUTE a{type, &b, 1};
    return OBJECT_GetAttribute(h, &a, 1) == CKR_OK && b;
}

// An unsigned integer attribute of 1 to 8 bytes, read by its own length (host order).
bool ReadWord(const CK_ATTRIBUTE* a, CK_ULONG* out) {
    if (!a || !a->pValue || a->ulValueLen == 0 || a->ulValueLen > sizeof(CK_ULONG)) return false;
    if (a->ulValueLen == sizeof(CK_ULONG)) {
        std::memcpy(out, a->pValue, sizeof *out);
    } else if (a->ulValueLen == 4) {
        uint32_t v;
        std::memcpy(&v, a->pValue, 4);
        *out = v;
    } else {
        return false;
    }
    return true;
}

bool IsExponent65537(const CK_ATTRIBUTE* e) {
    const auto* p = static_cast<const CK_BYTE*>(e->pValue);
    CK_ULONG i = 0;
    while (i < e->ulValueLen && p[i] == 0) ++i;  // leading zero bytes do not change the value
    return e->ulValueLen - i == 3 && p[i] == 0x01 && p[i + 1] == 0x00 && p[i + 2] == 0x01;
}

CK_RV MechanismRow(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_FLAGS flag, uint64_t row[3]) {
    const uint32_t status = P11_TOKEN_GetMechanismInfo(static_cast<uint32_t>(slot), type, row);
    if (status != 0) return X_ErrToP11ErrConvert(status);
    return (row[2] & flag) ? CKR_OK : CKR_MECHANISM_INVALID;
}

// The token library's handle of a generated object, so that every entry that takes a handle reaches
// it: a stored object's handle once the token library's cache has read the slot's records again, a
// session object's from a copy made in that cache. The local handle stays when neither works.
CK_RV TokenHandleOf(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, const std::vector<CK_OBJECT_HANDLE>& cached,
                    CK_OBJECT_HANDLE* phObject) {
    const CK_OBJECT_OBJECT* o = m_ObjectList.Find(*phObject);
    if (!o) return CKR_OBJECT_HANDLE_INVALID;
    if (o->tokenIndex) {
        const CK_OBJECT_HANDLE stored = (slot << 16) | o->tokenIndex;  // the token library's handle rule
        for (CK_OBJECT_HANDLE h : cached)
            if (h == stored) *phObject = h;
        return CKR_OK;
    }
    std::vector<CK_ATTRIBUTE> attrs;
    for (const CCK_Attribute_List::Node* a = o->attributes.Head(); a; a = a->next)
        attrs.push_back({a->type, a->value, a->length});
    uint64_t handle = 0;
    if (P11_TOKEN_CreateObjcet(static_cast<uint32_t>(slot), hSession, attrs.data(), attrs.size(), &handle) == 0)
        *phObject = handle;
    return CKR_OK;
}

CK_RV TokenHandlesOfPair(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phPublicKey,
                         CK_OBJECT_HANDLE* phPrivateKey) {
    P11_TOKEN_CleanCache(static_cast<uint32_t>(slot), 3);
    std::vector<CK_OBJECT_HANDLE> cached;
    P11_RETURN_IF(P11_SearchAll(slot, nullptr, 0, cached));
    P11_RETURN_IF(TokenHandleOf(slot, hSession, cached, phPrivateKey));
    return TokenHandleOf(slot, hSession, cached, phPublicKey);
}
}  // namespace

extern "C" CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                               CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    P11_ENTRY("C_GenerateKey");
    P11_LINE(" Mechanism:%08lX", pMechanism ? pMechanism->mechanism : 0ul);
    P11_LogAttrs("C_GenerateKey", pTemplate, ulCount);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pMechanism || !phKey || (!pTemplate && ulCount)) return CKR_ARGUMENTS_BAD;
    bool token, isPrivate;
    P11_ScanTokenPrivate(pTemplate, ulCount, &token, &isPrivate);
    if (isPrivate && (s->state == CKS_RO_PUBLIC_SESSION || s->state == CKS_RW_PUBLIC_SESSION))
        return CKR_USER_NOT_LOGGED_IN;
    uint64_t row[3] = {};
    P11_RETURN_IF(MechanismRow(s->slot, pMechanism->mechanism, CKF_GENERATE, row));
    // The table's key sizes are byte counts (8, 16, 24, 32); the one row given in bits (triple DES,
    // 192) is taken as its 24 bytes.
    const CK_ULONG size = row[0] > 64 && row[0] % 8 == 0 ? row[0] / 8 : row[0];
    if (size == 0 || size > 64) return CKR_MECHANISM_INVALID;
    std::vector<unsigned char> value(size);
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_GenerateRandom(static_cast<uint32_t>(s->slot), nullptr, 0u,
                                               value.data(), static_cast<uint32_t>(size)));
    if (rv == CKR_OK) rv = OBJECT_CreateSecKey(s->slot, hSession, pTemplate, ulCount, phKey);
    if (rv == CKR_OK) {
        const CK_ATTRIBUTE v{kValue, value.data(), size};
        rv = OBJECT_SetAttribute(*phKey, &v, 1);
    }
    OPENSSL_cleanse(value.data(), value.size());
    if (rv == CKR_OK && token) rv = X1_WriteObjectAndSetIndex(s->slot, phKey, isPrivate, 0);
    return rv;
}

extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPub,
                                   CK_ULONG nPub, CK_ATTRIBUTE_PTR pPri, CK_ULONG nPri, CK_OBJECT_HANDLE_PTR phPublicKey,
                                   CK_OBJECT_HANDLE_PTR phPrivateKey) {
    P11_ENTRY("C_GenerateKeyPair");
    P11_LINE(" Mechanism:%08lX", pMechanism ? pMechanism->mechanism : 0ul);
    P11_LogAttrs("Pub ", pPub, nPub);
    P11_LogAttrs("Pri ", pPri, nPri);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pMechanism || !phPublicKey || !phPrivateKey || (!pPub && nPub) || (!pPri && nPri)) return CKR_ARGUMENTS_BAD;
    if (s->state == CKS_RO_PUBLIC_SESSION || s->state == CKS_RW_PUBLIC_SESSION) return CKR_USER_NOT_LOGGED_IN;
    uint64_t row[3] = {};
    P11_RETURN_IF(MechanismRow(s->slot, pMechanism->mechanism, CKF_GENERATE_KEY_PAIR, row));
    if (nPub == 0) return CKR_TEMPLATE_INCONSISTENT;

    CK_ULONG keyType = 0;
    const bool ec = ReadWord(FindAttr(pPub, nPub, kKeyType), &keyType) && keyType == kKeyTypeEc;
    unsigned char container[kContainerMax] = {};
    CK_ULONG containerLength = kContainerMax;
    if (const CK_ATTRIBUTE* c = FindAttr(pPub, nPub, kContainer)) {
        if (!c->pValue || c->ulValueLen > kContainerMax) return CKR_ATTRIBUTE_VALUE_INVALID;
        std::memcpy(container, c->pValue, c->ulValueLen);
        containerLength = c->ulValueLen;
    }
    CK_BYTE usage = 0;
    if (const CK_ATTRIBUTE* u = FindAttr(pPub, nPub, kKeyUsage))
        if (u->pValue && u->ulValueLen) usage = *static_cast<CK_BYTE*>(u->pValue);
    CK_ULONG bits = 1024;
    const CK_ATTRIBUTE* exponent = nullptr;
    if (!ec) {
        exponent = FindAttr(pPub, nPub, kPublicExponent);
        if (!exponent || !exponent->pValue || !exponent->ulValueLen) return CKR_TEMPLATE_INCONSISTENT;
        if (!ReadWord(FindAttr(pPub, nPub, kModulusBits), &bits) || bits < row[0]) return CKR_TEMPLATE_INCONSISTENT;
        if (bits > row[1] || !KeyMakesRsaBits(bits)) return CKR_KEY_SIZE_RANGE;
        // The key makes its pairs with the exponent 65537 only: any other would not be the key's.
        if (!IsExponent65537(exponent)) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (const CK_ATTRIBUTE* curve = FindAttr(pPub, nPub, kEcParams); ec && curve)
        if (!curve->pValue || curve->ulValueLen != sizeof kSm2Curve ||
            std::memcmp(curve->pValue, kSm2Curve, sizeof kSm2Curve) != 0)
            return CKR_CURVE_NOT_SUPPORTED;
    uint8_t keyIndex = 0;
    unsigned char publicKey[kPublicKeyMax];
    uint64_t publicKeyLength = sizeof publicKey;
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_GeneratePairKey(static_cast<uint32_t>(s->slot), static_cast<uint32_t>(bits),
        ec ? nullptr : static_cast<uint8_t*>(exponent->pValue), ec ? 0u : static_cast<uint32_t>(exponent->ulValueLen),
        &keyIndex, publicKey, &publicKeyLength));
    if (rv != CKR_OK) return rv;
    if (publicKeyLength > sizeof publicKey) return CKR_DEVICE_ERROR;

    P11_RETURN_IF(OBJECT_CreatePriKey(s->slot, hSession, pPri, nPri, phPrivateKey));
    {
        // Standard clients build the public key from the private key's own attributes: an SM2 key
        // carries its curve, an RSA key its public exponent (the modulus comes from the key pair).
        const CK_ATTRIBUTE own[] = {{kKeyIndex, &keyIndex, 1},
                                    ec ? CK_ATTRIBUTE{kEcParams, const_cast<CK_BYTE*>(kSm2Curve), sizeof kSm2Curve}
                                       : CK_ATTRIBUTE{kPublicExponent, exponent->pValue, exponent->ulValueLen}};
        P11_RETURN_IF(OBJECT_SetAttribute(*phPrivateKey, own, 2));
    }
    P11_RETURN_IF(X1_WriteObjectAndSetIndex(s->slot, phPrivateKey, ReadLocalBool(*phPrivateKey, kPrivate), keyIndex));

    P11_RETURN_IF(OBJECT_CreatePubKey(s->slot, hSession, pPub, nPub, phPublicKey));
    CK_BYTE one = 1;
    std::vector<CK_ATTRIBUTE> extra;
    if (ec) {
        extra.push_back({kEcPoint, publicKey, publicKeyLength});
        extra.push_back({kEcParams, const_cast<CK_BYTE*>(kSm2Curve), sizeof kSm2Curve});
        extra.push_back({kKeyIndex, &keyIndex, 1});
        if (usage == 0) extra.push_back({kKeyUsage, &one, 1});
    } else {
        extra.push_back({kModulus, publicKey, publicKeyLength});
        extra.push_back({kKeyUsage, &one, 1});
        if (usage == 0) extra.push_back({kContainer, container, containerLength});
    }
    P11_RETURN_IF(OBJECT_SetAttribute(*phPublicKey, extra.data(), extra.size()));
    if (ReadLocalBool(*phPublicKey, kToken))
        P11_RETURN_IF(X1_WriteObjectAndSetIndex(s->slot, phPublicKey, ReadLocalBool(*phPublicKey, kPrivate), 0));

    // One container-name data object per container, made locally when the search finds none.
    CK_ULONG dataClass = 0;
    char names[] = "ulvex-names";
    CK_ATTRIBUTE marker[] = {{kClass, &dataClass, sizeof dataClass}, {kValue, names, sizeof names},
                             {kContainer, container, containerLength}};
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    rv = OBJECT_FindOjbect(s->slot, marker, 3, found, 2, &count);
    if (rv == CKR_OK && count == 0) {
        CK_OBJECT_HANDLE data;
        rv = OBJECT_CreateData(s->slot, hSession, marker, 3, &data);
    }
    if (rv != CKR_OK) return rv;
    return TokenHandlesOfPair(s->slot, hSession, phPublicKey, phPrivateKey);
}
