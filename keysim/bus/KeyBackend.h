// What the bus needs of the card behind a simulated key: the APDU handler and the hooks of the
// person holding the key. The daemon uses the real card; tests may use a scripted one.
#pragma once
#include <string>
#include <vector>

#include "card/Card.h"
#include "usb/ApduHandler.h"
#include "usb/UsbTypes.h"

namespace keysim {
namespace bus {

// How a key is plugged in. Empty fields take the bus's defaults.
struct KeySpec {
    TransportClass transport = TransportClass::Hid;
    std::string serial;    // [A-Za-z0-9]{1,16}; default "HVR" and the key number in 13 digits
    std::string customId;  // 4 bytes; default "K7M2"
    std::string stateDir;  // the card's state folder; default <state root>/<serial> when the bus has one
    uint16_t productId = kDefaultProductId;
    std::vector<uint8_t> ports;  // default: the lowest free root port
    // The card's make (CardConfig); 0 / -1 keep the card's defaults.
    int bufferUnits = 0;         // 2..127
    bool firstPinSet = true;
    int sessionKeyType = -1;     // 0 triple DES, 1 AES-128
    int fontVersion = -1;        // fpkVer, 0..255
    int languages = -1;          // supported display languages, bit n = language index n (0..7)
};

class KeyBackend : public ApduHandler {
public:
    virtual void press() = 0;
    virtual void refuse() = 0;
    virtual void expire() = 0;
    virtual void setButtonPolicy(ButtonPolicy policy) = 0;
    virtual std::vector<LogEntry> log() const = 0;
    virtual void clearLog() = 0;
    // Test only: the keys of the key's encrypted sessions (Card::sessionSecrets).
    virtual std::vector<Bytes> sessionSecrets() const { return {}; }
    // The person types a PIN on the key; the status word its next poll answers (6985: no PIN asked).
    virtual uint16_t typePin(const std::string&) { return 0x6985; }
    // The key lost power (unplugged, or the bus ended).
    virtual void powerOff() {}
    // Nanoseconds spent answering commands so far, for benchmarks (0 when not measured).
    virtual uint64_t busyNanos() const { return 0; }
};

}  // namespace bus
}  // namespace keysim
