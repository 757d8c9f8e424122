// Host side of the bank signature's hash hand-over: the split of the text at the key-display list,
// the chaining state of the part hashed here and the sign command that carries both to the key.
#pragma once
#include <cstdint>
#include <vector>

#include "BankSignTypes.h"

enum : uint32_t {
    BANKSIGN_BAD_ARGUMENT = 0xE0110001,
};

extern const char kDisplayListOpen[];   // <list name="_tavo_key_display">
extern const char kDisplayListClose[];  // </list>

// The hash identifier sent to the key and the length of its chaining state; 0x00 and 0 for an
// unknown flag.
unsigned char X_GetHashID(unsigned int hashFlag, unsigned int* stateLength);

// Offset of the opening tag, when both tags lie inside the first length bytes and the closing tag
// follows the opening one; -1 otherwise.
long FindDisplayList(const unsigned char* data, unsigned int length);

// The host's half of the hash, owning the state and the remaining data. Wipes both when it ends.
class CBankSignHash {
public:
    CBankSignHash() = default;
    ~CBankSignHash();
    CBankSignHash(const CBankSignHash&) = delete;
    CBankSignHash& operator=(const CBankSignHash&) = delete;

    // Checks the request (display list, hash flag, SM2 public key) and hashes the text before the
    // list in whole blocks. For SM2, Z of the public key comes first, and the remainder is taken from
    // Z || text, so that a list within Z's first block never reaches before the text. 0, or
    // BANKSIGN_BAD_ARGUMENT.
    uint32_t Prepare(const _S_DEV_SIGN_PARAM& request);

    // The hand-over block over this object's state and remainder, with the request's signature
    // buffer.
    _S_DEV_SIGN_HASH HandOver(const _S_DEV_SIGN_PARAM& request);

    uint32_t HashedLength() const { return m_hashed; }
    unsigned int StateLength() const { return m_stateLength; }
    const unsigned char* State() const { return m_state; }
    const std::vector<unsigned char>& Remain() const { return m_remain; }

private:
    unsigned char m_state[SIGN_STATE_ROOM] = {0};
    unsigned int m_stateLength = 0;
    uint32_t m_hashed = 0;
    uint32_t m_keyId = 0, m_hashFlag = 0;
    std::vector<unsigned char> m_remain;
};

// The sign command E0 22 41 E6: extended Lc, key id, hash identifier, 00, the hashed length
// (big-endian), the state and the remaining data. False when it would not fit one exchange.
bool X_GetSignData(const _S_DEV_SIGN_HASH& hash, std::vector<unsigned char>& command);
