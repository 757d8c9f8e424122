// The 56-byte sign request that the sign paths and the signing object build (the hash table is
// SignHash.h).
#pragma once
#include <cstdint>

#include "GMUsbKeyCommonEx.h"
#include "SignHash.h"
#include "token/BankSignTypes.h"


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
