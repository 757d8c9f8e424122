// The enrolment tests' key-generation block (the rest of the end-to-end ground is SignE2e.h).
#pragma once
#include "token/DevConfig.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace signe2e {

// A key-generation block for one RSA-1024 pair (SHA-1), with its public-key buffer.
struct Rsa1024Block {
    unsigned char publicKey[512] = {};
    _S_DEV_KEYPAIRINFO info{};
    Rsa1024Block() {
        const uint32_t size = sizeof info;
        std::memcpy(info.field0, &size, 4);
        info.keyType = 1;
        info.bits = 1024;
        info.hashFlags = 0x20000;
        info.publicKey = publicKey;
        info.publicKeyLength = sizeof publicKey;
    }
};

}  // namespace signe2e
