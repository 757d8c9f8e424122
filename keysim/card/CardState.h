// The card's state as its command handlers share it (inside keysim_card only), and the
// handlers of each command group (PinCommands.cpp, KeyCommands.cpp, DeviceCommands.cpp).
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "Apdu.h"
#include "BankSign.h"
#include "Card.h"
#include "Consent.h"
#include "DeviceIdentity.h"
#include "FileSystem.h"
#include "KeyStore.h"
#include "PinCounters.h"
#include "PinSecrets.h"
#include "Session.h"
#include "StateStore.h"
#include "StatusWords.h"
#include "TransportKey.h"

namespace keysim {

struct Reply {
    Bytes data;
    uint16_t sw = sw::kOk;
};

inline Reply status(uint16_t s) { return Reply{{}, s}; }

// The operation chosen by the last MSE (E0 22) for the next E0 2A.
struct Environment {
    enum class Op { None, Encrypt, Decrypt, Verify, WrappedExport } op = Op::None;
    uint8_t key = 0;     // internal key number
    uint8_t param = 0;   // decryption: the key-size byte; wrapped export: the algorithm byte
    Bytes verifyHash;    // E0 2A 90 20: the hash to compare, or empty
    bool recovery = false;
    bool hashGiven = false;
};

// What the person at the key has typed on it (keys with the PIN typed on the key).
struct TypedPin {
    enum class Stage { None, Old, New } waiting = Stage::None;  // a wait for typePin()
    bool asFirstPin = false;  // the PIN after EB 1E 01 is a first PIN, not checked
    Bytes first;              // taken after EB 1E 01 (checked, or the first PIN)
    bool firstTaken = false;
    Bytes second;             // taken after EB 1E 02: the new PIN of a change
    bool secondTaken = false;
    void clear();
};

struct CardState {
    explicit CardState(CardConfig c);
    ~CardState();

    CardConfig config;
    StateStore store;
    FileSystem files;
    PinCounters pins;
    PinSecrets secrets;
    TransportKey transportKey{store};
    KeyStore keys{store};
    DeviceIdentity device{store, config.deviceCa};
    Session session;
    Consent consent;
    ButtonPolicy policy = ButtonPolicy::Manual;
    bool pinVerified = false;
    bool key1Proved = false;
    Bytes challenge;  // the last GET CHALLENGE, consumed by the next proof
    Environment env;
    Bytes signature;  // of the last E0 22 41 B6, for E0 2A 9E 9A
    TypedPin typed;
    BankSignature bank;
    uint8_t language = 0, encoding = 0;
    Bytes signMode{0x00, 0x00}, signMode8 = Bytes(8, 0);
    std::vector<LogEntry> log;
    mutable std::mutex mutex;

    size_t bufferBytes() const { return size_t(config.bufferUnits) * 128; }
    // The current challenge when it has n bytes (it is consumed either way); empty otherwise.
    Bytes takeChallenge(size_t n);
    // Bit 19 of file A311's PIN flag word: the first PIN is not set (PINs hashed without serial).
    bool firstPinNotSet() const;
    // A new user PIN hash: kept, tries back to the maximum, bit 19 cleared in A311.
    void storeUserHash(const Bytes& h16);
    // A wrong user PIN (or key 1) proof: one try fewer; 63Cn, or 6983 with no tries left.
    uint16_t wrongProof(PinCounters::Pin pin);
    void askButton(Consent::Action onPress) { consent.ask(std::move(onPress), policy); }
    // The device pairs and their certificates in file 0xA316, made on first use: before anything
    // reads or writes that file or a device pair signs.
    void ensureDeviceIdentity();
};

namespace cmd {

// PIN commands (PinCommands.cpp).
Reply verify(CardState& s, const Apdu& a);          // 00 82
Reply securedChange(CardState& s, const Apdu& a);   // 84 D4
Reply setPin(CardState& s, const Apdu& a);          // 84 24
Reply unblock(CardState& s, const Apdu& a);         // 80 5E
Reply initialise(CardState& s, const Apdu& a);      // E0 F0
Reply pinOnKey(CardState& s, const Apdu& a);        // EB 1E
uint16_t typePin(CardState& s, const Bytes& pin);   // the typePin() hook

// Key pairs (KeyCommands.cpp).
Reply keyInfo(CardState& s, const Apdu& a);         // E0 B4
Reply generate(CardState& s, const Apdu& a);        // E0 46
Reply importPair(CardState& s, const Apdu& a);      // E0 48
Reply deletePair(CardState& s, const Apdu& a);      // E0 44
Reply environment(CardState& s, const Apdu& a);     // E0 22
Reply perform(CardState& s, const Apdu& a);         // E0 2A

// Device configuration (DeviceCommands.cpp).
Reply deviceInformation(CardState& s, const Apdu& a);  // F0 F6
Reply deviceRecord(CardState& s, const Apdu& a);       // F0 F8
Reply signingMode(CardState& s, const Apdu& a);        // F0 F2
Reply setDisplay(CardState& s, const Apdu& a);         // F0 FE
Reply getDisplay(CardState& s, const Apdu& a);         // F0 FD
Reply fontVersion(CardState& s, const Apdu& a);        // FC E1
Reply blockCipher(CardState& s, const Apdu& a);        // 00 8A

}  // namespace cmd
}  // namespace keysim
