/*
 * Holds three 16-byte secrets and a flag, loaded from one stored blob or, when there is none, made
 * from settings and saved at once. Each setter passes its new value and the current others to
 * save, which writes the whole blob before it replaces the members, so store and memory stay in
 * step. Old values are wiped when replaced and on destruction.
 */
#include "PinSecrets.h"

#include <openssl/crypto.h>

#include <stdexcept>
#include <string>

#include "CardCrypto.h"
#include "platform/Settings.h"

namespace keysim {

namespace {

constexpr const char* kBlob = "PIN_SECRETS";  // user hash (16) || key 1 (16) || unlock key (16) || default flag

PinSecrets::Bytes key16(const char* setting) {
    PinSecrets::Bytes k = ulvex::settings::getBytes(setting);
    if (k.size() != 16) throw std::invalid_argument(std::string(setting) + " must be 16 bytes");
    return k;
}

}  // namespace

PinSecrets::PinSecrets(const StateStore& store, const Bytes& serial10, bool hashWithSerial)
    : m_store(store), m_serial10(serial10) {
    Bytes saved;
    if (m_store.load(kBlob, saved)) {
        // Three secrets of 16 bytes and the flag make 49, so the flag is at index 48 and must be 0
        // or 1.
        if (saved.size() != 49 || saved[48] > 1) throw std::runtime_error("the card's state folder holds damaged PIN secrets");
        m_user.assign(saved.begin(), saved.begin() + 16);
        m_so.assign(saved.begin() + 16, saved.begin() + 32);
        m_unlock.assign(saved.begin() + 32, saved.begin() + 48);
        m_unlockDefault = saved[48] == 1;
        OPENSSL_cleanse(saved.data(), saved.size());
        return;
    }
    const std::string pin = ulvex::settings::get("KEYSIM_USER_PIN");
    Bytes user = hashPin(Bytes(pin.begin(), pin.end()), hashWithSerial);
    save(user, key16("TOKEN_ADMIN_KEY"), key16("TOKEN_UNLOCK_KEY"), true);
}

PinSecrets::~PinSecrets() {
    OPENSSL_cleanse(m_user.data(), m_user.size());
    OPENSSL_cleanse(m_so.data(), m_so.size());
    OPENSSL_cleanse(m_unlock.data(), m_unlock.size());
}

PinSecrets::Bytes PinSecrets::hashPin(const Bytes& pin, bool withSerial) const {
    Bytes in = pin;
    // The serial follows the PIN directly with no separator, so hashes made with and without it
    // differ and callers must pick the form the stored hash has.
    if (withSerial) in.insert(in.end(), m_serial10.begin(), m_serial10.end());
    Bytes h = crypto::digest("SHA1", in);
    OPENSSL_cleanse(in.data(), in.size());
    Bytes h16(h.begin(), h.begin() + 16);
    OPENSSL_cleanse(h.data(), h.size());
    return h16;
}

void PinSecrets::setUserHash(const Bytes& h16) { save(h16, m_so, m_unlock, m_unlockDefault); }
void PinSecrets::setSoKey(const Bytes& k) { save(m_user, k, m_unlock, m_unlockDefault); }
// Any key set here clears the default flag, even one equal to the key from the settings.
void PinSecrets::setUnlockKey(const Bytes& k) { save(m_user, m_so, k, false); }

void PinSecrets::save(const Bytes& user, const Bytes& so, const Bytes& unlock, bool unlockDefault) {
    if (user.size() != 16 || so.size() != 16 || unlock.size() != 16) throw std::invalid_argument("PIN secret size");
    Bytes blob = user;
    blob.insert(blob.end(), so.begin(), so.end());
    blob.insert(blob.end(), unlock.begin(), unlock.end());
    blob.push_back(unlockDefault ? 1 : 0);
    m_store.saveSecret(kBlob, blob);
    // setUserHash, for one, passes m_so and m_unlock themselves; without these copies the wipes
    // below would zero them before they are assigned back.
    const Bytes u = user, s = so, k = unlock;  // the arguments may alias the members
    OPENSSL_cleanse(m_user.data(), m_user.size());
    OPENSSL_cleanse(m_so.data(), m_so.size());
    OPENSSL_cleanse(m_unlock.data(), m_unlock.size());
    m_user = u;
    m_so = s;
    m_unlock = k;
    m_unlockDefault = unlockDefault;
}

}  // namespace keysim
