// The object list's and the cipher engine's key operations over the exported UlvexT_ functions.
// Header-only: it is compiled into the library that carries those functions, which binds it with
// g_p11ObjectList.SetTokenAccess at load.
#pragma once
#include <cstring>

#include "P11OwnLogin.h"
#include "QbxException.h"
#include "P11Token.h"
#include "P11TokenAccess.h"
#include "UlvexT.h"
#include "token/UlvexStatus.h"

namespace Ulvex {

// The UlvexT_ functions throw their statuses; they pass on to the list's callers unchanged.
class CP11TokenAccessUlvexT : public IP11TokenAccess {
public:
    uint32_t KeyIdentity(uint64_t slot, P11_KEY_IDENTITY* identity) override {
        return P11_TOKEN_GetKeyIdentity(uint32_t(slot), identity);
    }
    uint32_t LoginState(uint64_t slot, uint32_t* state) override {
        return uint32_t(UlvexT_ManTokenParam(uint32_t(slot), 100001, state));
    }
    uint32_t KeyAndLoginState(uint64_t slot, P11_KEY_IDENTITY* identity, uint32_t* state) override {
        return p11token::ReadKeyAndLoginState(uint32_t(slot), identity, state);
    }
    uint32_t ReadObjectEx(uint64_t slot, uint32_t types, unsigned char* out, uint32_t* length) override {
        return uint32_t(UlvexT_ReadObjectEx(uint32_t(slot), types, out, length));
    }
    uint32_t CreateTokenObject(uint64_t slot, uint32_t flags, uint32_t* index, const unsigned char* record,
                               uint32_t length, uint32_t keyMask) override {
        return uint32_t(UlvexT_CreateObject(uint32_t(slot), flags, index, const_cast<unsigned char*>(record), length,
                                            keyMask));
    }
    uint32_t DeleteObject(uint64_t slot, uint32_t flags, uint32_t index, uint32_t keyMask) override {
        return uint32_t(UlvexT_DeleteObject(uint32_t(slot), flags, index, keyMask));
    }
    uint32_t DeleteKeyPair(uint64_t slot, uint32_t keyNumber) override {
        uint32_t index = keyNumber;  // the key reads its first byte
        try {
            return uint32_t(UlvexT_ManTokenParam(uint32_t(slot), 20, &index));
        } catch (const QBX::CQbxException& e) {
            // The number holds no pair any more (a deletion cut after the key deleted it): the pair
            // is gone, so the record that names it may go too.
            if (uint32_t(e.GetCode()) == SwStatus(0x6A88)) return 0;
            throw;
        }
    }
    uint32_t ExportPairKey(uint64_t slot, uint32_t keyNumber, uint32_t flags, unsigned char* out,
                           uint32_t* length) override {
        return uint32_t(UlvexT_ExportPairKey(uint32_t(slot), keyNumber, flags, out, length));
    }
    uint32_t ImportPairKey(uint64_t slot, uint32_t* keyNumber, uint32_t flags, unsigned char* blob,
                           uint32_t length) override {
        return uint32_t(UlvexT_ImportPairKey(uint32_t(slot), keyNumber, flags, blob, length));
    }
    uint32_t AppendEvent(uint64_t slot, uint32_t type) override {
        _ULVEX_EVENT_INFO record;
        std::memset(&record, 0, sizeof record);
        record.type = type;
        record.slotId = uint32_t(slot);
        return uint32_t(UlvexT_AppendEventInfo(0, &record));
    }
    uint32_t DevAlgCalc(uint64_t slot, uint32_t operation, uint32_t algorithm, const unsigned char* key,
                        const unsigned char* in, uint32_t inLength, unsigned char* out, uint32_t* outLength) override {
        return uint32_t(UlvexT_DevAlgCalc(uint32_t(slot), operation, algorithm, const_cast<unsigned char*>(key),
                                          const_cast<unsigned char*>(in), inLength, out, outLength));
    }
    uint32_t EccEncrypt(uint64_t slot, uint32_t keyNumber, const unsigned char* in, uint32_t inLength,
                        unsigned char* out, uint32_t* outLength) override {
        return uint32_t(UlvexT_EccEncrypt(uint32_t(slot), keyNumber, const_cast<unsigned char*>(in), inLength, out,
                                          outLength));
    }
    uint32_t RsaEncrypt(uint64_t slot, uint32_t keyNumber, const unsigned char* in, uint32_t inLength,
                        unsigned char* out, uint32_t* outLength) override {
        return uint32_t(UlvexT_RsaEncrypt(uint32_t(slot), keyNumber, const_cast<unsigned char*>(in), inLength, out,
                                          outLength));
    }
};

}  // namespace Ulvex
