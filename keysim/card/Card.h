// The simulated key's card: command APDUs in, response data and status word out, with the hooks
// that tests and the bus use to act as the person holding the key. keysim/README.md is its
// contract. Every member is thread-safe; transmit never blocks for the button (the card answers
// 9001 and the host polls).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keysim {

using Bytes = std::vector<uint8_t>;

class DeviceCa;

struct CardConfig {
    std::string serial = "HVR0000000000001";  // the key's serial number (text)
    std::string customId = "K7M2";            // 4-byte custom identifier (bank edition)
    std::string stateDir;                     // where files, PIN counters and key pairs persist; "" = memory only
    uint8_t bufferUnits = 16;                 // input/output buffer in units of 128 bytes (2 to 127)
    bool firstPinSet = true;                  // a fresh key's first PIN has been set (bit 19 of its PIN flags clear)
    uint8_t sessionKeyType = 1;               // session key the key hands out: 0 triple DES, else AES-128
    bool pinOnKey = false;                    // a fresh key takes PINs typed on it (A310 flag bit 1, A311 PIN mode 2)
    uint8_t fontVersion = 0x10;               // fpkVer: bit 0x10 the key's own font, low bits its host-authentication key pair
    uint8_t languages = 0x07;                 // display languages the key supports: bit n = language index n
    std::shared_ptr<const DeviceCa> deviceCa;  // issues the device certificates (DeviceCa.h); null: a CA of the key's own
};

// What the button does when a command waits for it.
enum class ButtonPolicy {
    Manual,       // wait for press()/refuse()/expire()
    AutoPress,    // pressed as soon as asked
    AutoRefuse,   // refused as soon as asked
    AutoTimeout,  // the key's own time-out as soon as asked
};

struct LogEntry {
    Bytes command;    // the command APDU as the card received it (after any envelope is removed)
    uint16_t sw = 0;  // the status word it answered
    bool enveloped = false;  // arrived inside the encrypted session's envelope
};

class Card {
public:
    explicit Card(CardConfig config);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // One command APDU; returns response data followed by SW1 SW2.
    Bytes transmit(const Bytes& apdu);

    // The host released the interface or closed the device: the encrypted session ends.
    void endSession();

    // The person at the key.
    void press();
    void refuse();
    void expire();  // the key's own time-out while it waits
    void setButtonPolicy(ButtonPolicy policy);
    bool waitingForButton() const;

    // Commands received so far, oldest first.
    std::vector<LogEntry> log() const;
    void clearLog();
    // Test only: the host keys and session keys of the encrypted sessions since the key was made.
    std::vector<std::vector<uint8_t>> sessionSecrets() const;

    const CardConfig& config() const;

    // The key lost power (unplugged, reset): the session, the verified PIN, the selection and any
    // wait for the button end; files and counters stay.
    void reset();

    // Test hooks.
    // The user PIN counts as verified (or no longer), as after a successful verification.
    void setPinVerified(bool verified);
    bool pinVerified() const;
    // The person types a PIN on the key while it waits for one (after EB 1E 01 or EB 1E 02);
    // returns what the next poll answers (9000, 63Cn, 6983), or 6985 when the key waits for no PIN.
    uint16_t typePin(const std::string& pin);
    bool waitingForTypedPin() const;
    // The key waits for its button as if a command had asked for consent; a press makes the
    // polls answer 9000.
    void askForButton();
    // The key-display list that the last bank signature showed (empty before the first).
    Bytes displayedList() const;
    // The decrypted font image the key checks glyph records against, in place of the installed
    // font file.
    void setFontImage(const Bytes& image);
    // The contents of one of the card's files (0xA310 to 0xA316), and writing them directly.
    Bytes fileContents(uint16_t fid) const;
    void writeFile(uint16_t fid, uint32_t offset, const Bytes& data);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace keysim
