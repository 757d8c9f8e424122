// The secrets the key checks proofs against: the user PIN's hash, the security-officer key (key 1)
// and the unlock key, made from the shared settings with the key and kept in its state store.
#pragma once
#include <cstdint>
#include <vector>

#include "StateStore.h"

namespace keysim {

class PinSecrets {
public:
    using Bytes = std::vector<uint8_t>;

    // serial10: the serial characters mixed into PIN hashes; hashWithSerial: how a fresh key's
    // PIN (setting KEYSIM_USER_PIN) is hashed (false while its first PIN is not set).
    PinSecrets(const StateStore& store, const Bytes& serial10, bool hashWithSerial);
    ~PinSecrets();

    // The first 16 bytes of SHA-1(pin || serial10), or of SHA-1(pin) without the serial.
    Bytes hashPin(const Bytes& pin, bool withSerial) const;

    const Bytes& userHash() const { return m_user; }
    const Bytes& soKey() const { return m_so; }
    const Bytes& unlockKey() const { return m_unlock; }
    bool unlockKeyIsDefault() const { return m_unlockDefault; }

    // Each change is kept before it returns (std::runtime_error, nothing changed, when it cannot be).
    void setUserHash(const Bytes& h16);
    void setSoKey(const Bytes& key16);
    void setUnlockKey(const Bytes& key16);

private:
    void save(const Bytes& user, const Bytes& so, const Bytes& unlock, bool unlockDefault);

    const StateStore& m_store;
    Bytes m_serial10;
    Bytes m_user, m_so, m_unlock;
    bool m_unlockDefault = true;
};

}  // namespace keysim
