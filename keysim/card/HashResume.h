// Finishing a digest that the host began: from its chaining state after a whole number of blocks
// and the number of bytes hashed, over the remaining data (hash identifiers of the bank signature).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keysim {

struct HashKind {
    uint8_t id;            // the identifier in the bank-signature command
    const char* name;      // OpenSSL's name of the digest
    size_t stateLength;    // bytes of chaining state the host sends
    size_t block;          // block size in bytes
    const char* digestInfo;  // DER prefix of the DigestInfo, in hexadecimal
    size_t digestLength;   // bytes of the final digest
};

// The hash of identifier id (20 SHA-1, 21 MD5, 22 SHA-256, 23 SHA-384, 24 SHA-512, 06 SM3), or null.
// The RSA sign commands take the same identifiers, so this is also their DigestInfo table.
const HashKind* hashKind(uint8_t id);

// The final digest. The state holds the chaining words, each big-endian (SHA-384 all eight of
// SHA-512's words). False when `hashed` is not a multiple of the block or the state's length is wrong.
bool resumeDigest(const HashKind& kind, const std::vector<uint8_t>& state, uint64_t hashed, const uint8_t* rest,
                  size_t restLength, std::vector<uint8_t>& digest);

// The chaining state of a fresh hash (what the host sends when it hashed nothing).
std::vector<uint8_t> initialState(const HashKind& kind);

}  // namespace keysim
