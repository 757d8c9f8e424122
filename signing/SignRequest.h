// The pieces of a bank signature that the sign paths and the signing object share: the hash
// table (the key's hash flag and the PKCS #7 digest type) and the 56-byte sign request.
#pragma once
#include <cstdint>

#include "GMUsbKeyCommonEx.h"
#include "token/BankSignTypes.h"

struct SignHashRow {
    uint32_t hashFlag;
    int digestType;
};
// In the order of the script interface's hash index: MD5, SHA-1, SHA-256, SHA-384, SHA-512, SM3.
constexpr SignHashRow kSignHashes[] = {
    {SIGN_HASH_MD5, 2}, {SIGN_HASH_SHA1, 3}, {SIGN_HASH_SHA256, 4}, {SIGN_HASH_SHA384, 5}, {SIGN_HASH_SHA512, 6},
    {SIGN_HASH_SM3, 8},
};
constexpr long kSignHashSm3Index = 5;

// The request for the found certificate's key over data, the signature into signature (room bytes).
inline _S_DEV_SIGN_PARAM MakeSignRequest(CertFound& found, uint32_t hashFlag, const unsigned char* data,
                                         uint32_t length, unsigned char* signature, uint32_t room) {
    _S_DEV_SIGN_PARAM request{};
    request.ulSize = sizeof request;
    request.ulKeyID = found.keyIndex;
    request.ulAlgType = found.alg;
    request.ulKeyPairType = found.pairType;
    request.ulHashFlag = hashFlag;
    request.pData = const_cast<unsigned char*>(data);
    request.ulDataLen = length;
    request.pPubKey = found.pubKey;
    request.ulPubKeyLen = found.pubKeyLen;
    request.ulSignLen = room;
    request.pSign = signature;
    return request;
}
