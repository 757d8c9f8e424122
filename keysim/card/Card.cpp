#include "Card.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

#include "Apdu.h"
#include "CardProfile.h"
#include "Consent.h"
#include "FileSystem.h"
#include "PinCounters.h"
#include "Session.h"
#include "StateStore.h"
#include "StatusWords.h"
#include "TransportKey.h"
#include "platform/Settings.h"

namespace keysim {

namespace {

struct Reply {
    Bytes data;
    uint16_t sw = sw::kOk;
};

Reply status(uint16_t s) { return Reply{{}, s}; }

constexpr size_t kMaxEnvelope = 8192 - 7;  // ciphertext of one E0 FE command

void appendStatus(Bytes& out, uint16_t s) {
    out.push_back(uint8_t(s >> 8));
    out.push_back(uint8_t(s));
}

// The commands that the key takes in plain while the session is on.
bool plainInSession(const Apdu& a) {
    if (a.cla != 0xE0) return false;
    if (a.ins == 0xFD) return true;
    return a.ins == 0xB4 && a.p2 == 0x1B && (a.p1 == 0x01 || a.p1 == 0x02);
}

bool knownClass(uint8_t cla) {
    switch (cla) {
    case 0x00: case 0x10: case 0x80: case 0x84: case 0xE0: case 0xE4:
    case 0xEB: case 0xF0: case 0xFC: case 0xFD:
        return true;
    default:
        return false;
    }
}

}  // namespace

struct Card::Impl {
    explicit Impl(CardConfig c) : config(validated(std::move(c))), store(config.stateDir), files(config, store) {}

    static CardConfig validated(CardConfig c) {
        if (c.bufferUnits < 2 || c.bufferUnits > 0x7F)
            throw std::invalid_argument("buffer size must be 2 to 127 units of 128 bytes");
        c.sessionKeyType = c.sessionKeyType ? 1 : 0;
        return c;
    }

    CardConfig config;
    StateStore store;
    FileSystem files;
    PinCounters pins{store, pinTries()};
    TransportKey transportKey{store};
    Session session;
    Consent consent;
    ButtonPolicy policy = ButtonPolicy::Manual;
    bool pinVerified = false;
    Bytes challenge;  // the last GET CHALLENGE, consumed by the next proof
    std::vector<LogEntry> log;
    mutable std::mutex mutex;

    static uint8_t pinTries() {
        const long long n = ulvex::settings::getInt("KEYSIM_PIN_TRIES");
        if (n < 1 || n > 15) throw std::invalid_argument("KEYSIM_PIN_TRIES must be 1 to 15");
        return uint8_t(n);
    }

    size_t bufferBytes() const { return size_t(config.bufferUnits) * 128; }

    // One command from the host: an envelope is opened, its inner command carried out and the
    // reply sealed again. Every command is logged as the card carried it out.
    Bytes command(const Bytes& bytes) {
        Apdu a;
        if (!Apdu::parse(bytes, a)) return logged(bytes, status(sw::kWrongLength), false);
        if (a.cla != 0xE0 || a.ins != 0xFE) return logged(bytes, execute(a, false), false);

        if (a.data.size() > kMaxEnvelope || a.hasLe) return logged(bytes, status(sw::kWrongLength), false);
        Bytes inner;
        const uint16_t s = session.open(a.p1, a.p2, a.data, inner);
        if (s != sw::kOk) return logged(bytes, status(s), false);
        Apdu ia;
        Bytes plain = logged(inner, Apdu::parse(inner, ia) ? execute(ia, true) : status(sw::kWrongLength), true);
        Bytes out = session.seal(plain);
        OPENSSL_cleanse(plain.data(), plain.size());
        OPENSSL_cleanse(inner.data(), inner.size());
        appendStatus(out, sw::kOk);
        return out;
    }

    Bytes logged(const Bytes& bytes, Reply r, bool enveloped) {
        log.push_back(LogEntry{bytes, r.sw, enveloped});
        Bytes out = std::move(r.data);
        appendStatus(out, r.sw);
        return out;
    }

    Reply execute(const Apdu& a, bool enveloped) {
        if (!knownClass(a.cla)) return status(sw::kClaNotSupported);
        if (a.data.size() > bufferBytes()) return status(sw::kWrongLength);
        if (session.on() && !enveloped && !plainInSession(a)) return status(sw::kSecureMessagingMissing);
        if (enveloped && a.cla == 0xE0 && (a.ins == 0xFD || a.ins == 0xFE)) return status(sw::kConditionsNotSatisfied);

        // The button: while the key waits (or has been refused or timed out) it takes only the
        // poll and the reset; a decided press ends with the next other command.
        const bool isPoll = a.cla == 0xFD && a.ins == 0x00 && a.p1 == 0x00 && a.p2 == 0x00;
        const bool isReset = a.cla == 0xFD && a.ins == 0x09;
        if (consent.busy() && !isPoll && !isReset) {
            if (consent.state() != Consent::State::Pressed) return status(sw::kConditionsNotSatisfied);
            consent.reset();
        }

        switch (a.cla) {
        case 0x10:
            if (a.ins == 0xF6) return pinInformation(a);
            break;
        case 0x00:
            switch (a.ins) {
            case 0xA4: return selectFile(a);
            case 0xB0: return readBinary(a);
            case 0xD6: return updateBinary(a);
            case 0x84: return getChallenge(a);
            }
            break;
        case 0xE0:
            if (a.ins == 0xB4) return exportKeyInfo(a);
            if (a.ins == 0xFD) return startSession(a);
            break;
        case 0xF0:
            if (a.ins == 0xF6) return deviceInformation(a);
            break;
        case 0xFD:
            if (a.ins == 0x00) return poll(a);
            if (a.ins == 0x09) return resetButton(a);
            break;
        }
        return status(sw::kInsNotSupported);
    }

    Reply selectFile(const Apdu& a) {
        if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
        if (a.data.size() != 2 || a.hasLe) return status(sw::kWrongLength);
        return status(files.select(uint16_t(a.data[0] << 8 | a.data[1])));
    }

    Reply readBinary(const Apdu& a) {
        if (a.p1 & 0x80) return status(sw::kWrongP1P2);  // no short file identifiers
        if (!a.hasLe || !a.data.empty()) return status(sw::kWrongLength);
        if (a.le > bufferBytes()) return status(sw::kWrongLength);
        Reply r;
        r.sw = files.read(uint32_t(a.p1) << 8 | a.p2, a.le, pinVerified, r.data);
        return r;
    }

    Reply updateBinary(const Apdu& a) {
        if (a.p1 & 0x80) return status(sw::kWrongP1P2);
        if (a.data.empty() || a.hasLe) return status(sw::kWrongLength);
        return status(files.update(uint32_t(a.p1) << 8 | a.p2, a.data, pinVerified));
    }

    Reply getChallenge(const Apdu& a) {
        if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
        if (!a.hasLe || !a.data.empty() || a.extended || a.le > 16) return status(sw::kWrongLength);
        Reply r;
        r.data.resize(a.le);
        if (RAND_bytes(r.data.data(), int(r.data.size())) != 1) return status(sw::kConditionsNotSatisfied);
        challenge = r.data;
        return r;
    }

    Reply deviceInformation(const Apdu& a) {
        if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
        if (!a.data.empty() || a.extended) return status(sw::kWrongLength);
        return Reply{profile::deviceInfo(config), sw::kOk};
    }

    Reply exportKeyInfo(const Apdu& a) {
        if (a.p2 != TransportKey::kNumber) return status(sw::kReferenceNotFound);  // no other key pairs yet
        if (a.p1 != 0x01 && a.p1 != 0x02) return status(sw::kWrongP1P2);
        if (a.data != Bytes{0x20, 0x00}) return status(sw::kWrongData);
        EVP_PKEY* key = transportKey.pair();
        return Reply{a.p1 == 0x01 ? crypto::rsaModulus(key) : crypto::rsaExponent(key), sw::kOk};
    }

    Reply startSession(const Apdu& a) {
        if (a.p1 != 0x00 || a.p2 != 0x00) {
            session.end();
            return status(sw::kWrongP1P2);
        }
        Reply r;
        r.sw = session.start(transportKey.pair(), a.data, config.sessionKeyType, r.data);
        return r;
    }

    Reply pinInformation(const Apdu& a) {
        if (a.p1 > PinCounters::SecurityOfficer) return status(sw::kReferenceNotFound);
        if (a.p2 != 0x11) return status(sw::kWrongP1P2);
        if (!a.hasLe || !a.data.empty() || a.extended || a.le > 8) return status(sw::kWrongLength);
        const auto pin = PinCounters::Pin(a.p1);
        // [reference][max tries][tries left][0][0][0][unlock key still the default][0]
        Bytes record = {a.p1, pins.maxTries(), pins.triesLeft(pin), 0, 0, 0, 1, 0};
        record.resize(a.le);
        return Reply{record, sw::kOk};
    }

    Reply poll(const Apdu& a) {
        if (!a.data.empty() || a.extended) return status(sw::kWrongLength);
        return status(consent.poll());
    }

    Reply resetButton(const Apdu& a) {
        if (a.p1 != 0x1B || a.p2 != 0x00) return status(sw::kWrongP1P2);
        if (!a.data.empty() || a.extended) return status(sw::kWrongLength);
        consent.reset();
        return status(sw::kOk);
    }
};

Card::Card(CardConfig config) : m(new Impl(std::move(config))) {}
Card::~Card() = default;

Bytes Card::transmit(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(m->mutex);
    try {
        return m->command(apdu);
    } catch (const std::exception&) {
        // The key's own failure (its state folder cannot be written or read back).
        return m->logged(apdu, status(sw::kInternalError), false);
    }
}

void Card::endSession() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->session.end();
}

void Card::press() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->consent.press();
}

void Card::refuse() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->consent.refuse();
}

void Card::expire() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->consent.expire();
}

void Card::setButtonPolicy(ButtonPolicy policy) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->policy = policy;
}

bool Card::waitingForButton() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->consent.waiting();
}

std::vector<LogEntry> Card::log() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->log;
}

void Card::clearLog() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->log.clear();
}

const CardConfig& Card::config() const { return m->config; }

void Card::reset() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->session.end();
    m->consent.reset();
    m->files.reset();
    m->pinVerified = false;
    m->challenge.clear();
}

void Card::setPinVerified(bool verified) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->pinVerified = verified;
}

bool Card::pinVerified() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->pinVerified;
}

void Card::askForButton() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->consent.ask([] { return sw::kOk; }, m->policy);
}

Bytes Card::fileContents(uint16_t fid) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!profile::isFile(fid)) throw std::out_of_range("no such card file");
    return m->files.contents(fid);
}

void Card::writeFile(uint16_t fid, uint32_t offset, const Bytes& data) {
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!profile::isFile(fid) || uint64_t(offset) + data.size() > profile::fileSize(fid))
        throw std::out_of_range("outside the card's files");
    m->files.write(fid, offset, data);
}

}  // namespace keysim
