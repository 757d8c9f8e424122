// The key operations that the object list and the cipher engine reach the key through.
#pragma once
#include <cstdint>
#include <cstring>

#include "KeyIdentity.h"

namespace Ulvex {

// Each call answers 0 or a status code, or throws the status as the key layer does. The token
// library binds its key-command functions here; tests bind a simulated store.
class IP11TokenAccess {
public:
    virtual ~IP11TokenAccess() {}
    // The key the slot serves now. A store that cannot tell keys apart answers one identity always.
    virtual uint32_t KeyIdentity(uint64_t slot, P11_KEY_IDENTITY* identity) {
        (void)slot;
        std::memset(identity, 0, sizeof *identity);
        return 0;
    }
    // 3 while the user is logged in on the key, 2 otherwise (parameter 100001).
    virtual uint32_t LoginState(uint64_t slot, uint32_t* state) = 0;
    // Both of the above; a store that reads them together does it in one exchange.
    virtual uint32_t KeyAndLoginState(uint64_t slot, P11_KEY_IDENTITY* identity, uint32_t* state) {
        const uint32_t rv = KeyIdentity(slot, identity);
        return rv ? rv : LoginState(slot, state);
    }
    // Entries [index u16][flags u16][length u32][record] of the stored objects sharing a bit with
    // types; out null asks for the size, which *length receives in every case.
    virtual uint32_t ReadObjectEx(uint64_t slot, uint32_t types, unsigned char* out, uint32_t* length) = 0;
    virtual uint32_t CreateTokenObject(uint64_t slot, uint32_t flags, uint32_t* index, const unsigned char* record,
                                       uint32_t length, uint32_t keyMask) = 0;
    virtual uint32_t DeleteObject(uint64_t slot, uint32_t flags, uint32_t index, uint32_t keyMask) = 0;
    // Deletes the key pair of keyNumber on the key (parameter 20).
    virtual uint32_t DeleteKeyPair(uint64_t slot, uint32_t keyNumber) = 0;
    virtual uint32_t ExportPairKey(uint64_t slot, uint32_t keyNumber, uint32_t flags, unsigned char* out,
                                   uint32_t* length) = 0;
    virtual uint32_t ImportPairKey(uint64_t slot, uint32_t* keyNumber, uint32_t flags, unsigned char* blob,
                                   uint32_t length) = 0;
    // Appends an event of type for the slot (all other fields zero).
    virtual uint32_t AppendEvent(uint64_t slot, uint32_t type) = 0;
    virtual uint32_t DevAlgCalc(uint64_t slot, uint32_t operation, uint32_t algorithm, const unsigned char* key,
                                const unsigned char* in, uint32_t inLength, unsigned char* out,
                                uint32_t* outLength) = 0;
    virtual uint32_t EccEncrypt(uint64_t slot, uint32_t keyNumber, const unsigned char* in, uint32_t inLength,
                                unsigned char* out, uint32_t* outLength) = 0;
    virtual uint32_t RsaEncrypt(uint64_t slot, uint32_t keyNumber, const unsigned char* in, uint32_t inLength,
                                unsigned char* out, uint32_t* outLength) = 0;
};

// No key: every operation answers 0xE0110003. A base for accesses that reach only part of a key.
class CP11NoTokenAccess : public IP11TokenAccess {
public:
    static constexpr uint32_t kNone = 0xE0110003;
    uint32_t LoginState(uint64_t, uint32_t*) override { return kNone; }
    uint32_t ReadObjectEx(uint64_t, uint32_t, unsigned char*, uint32_t*) override { return kNone; }
    uint32_t CreateTokenObject(uint64_t, uint32_t, uint32_t*, const unsigned char*, uint32_t, uint32_t) override {
        return kNone;
    }
    uint32_t DeleteObject(uint64_t, uint32_t, uint32_t, uint32_t) override { return kNone; }
    uint32_t DeleteKeyPair(uint64_t, uint32_t) override { return kNone; }
    uint32_t ExportPairKey(uint64_t, uint32_t, uint32_t, unsigned char*, uint32_t*) override { return kNone; }
    uint32_t ImportPairKey(uint64_t, uint32_t*, uint32_t, unsigned char*, uint32_t) override { return kNone; }
    uint32_t AppendEvent(uint64_t, uint32_t) override { return kNone; }
    uint32_t DevAlgCalc(uint64_t, uint32_t, uint32_t, const unsigned char*, const unsigned char*, uint32_t,
                        unsigned char*, uint32_t*) override {
        return kNone;
    }
    uint32_t EccEncrypt(uint64_t, uint32_t, const unsigned char*, uint32_t, unsigned char*, uint32_t*) override {
        return kNone;
    }
    uint32_t RsaEncrypt(uint64_t, uint32_t, const unsigned char*, uint32_t, unsigned char*, uint32_t*) override {
        return kNone;
    }
};

}  // namespace Ulvex
