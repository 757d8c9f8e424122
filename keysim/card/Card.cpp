#include "Card.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

#include "CardProfile.h"
#include "CardState.h"

namespace keysim {

namespace {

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

struct Card::Impl : CardState {
    explicit Impl(CardConfig c) : CardState(std::move(c)) {}

    // One command from the host: an envelope is opened, its inner command carried out and the
    // reply sealed again. Every command is logged as the card carried it out.
    Bytes command(const Bytes& bytes) {
        Apdu a;
        if (!Apdu::parse(bytes, a) && !signatureWithLcZero(bytes, a)) return logged(bytes, status(sw::kWrongLength), false);
        if (a.cla != 0xE0 || a.ins != 0xFE) return logged(bytes, execute(a, false), false);

        if (a.data.size() > kMaxEnvelope || a.hasLe) return logged(bytes, status(sw::kWrongLength), false);
        Bytes inner;
        const uint16_t s = session.open(a.p1, a.p2, a.data, inner);
        if (s != sw::kOk) return logged(bytes, status(s), false);
        Apdu ia;
        const bool parsed = Apdu::parse(inner, ia) || signatureWithLcZero(inner, ia);
        Bytes plain = logged(inner, parsed ? execute(ia, true) : status(sw::kWrongLength), true);
        Bytes out = session.seal(plain);
        OPENSSL_cleanse(plain.data(), plain.size());
        OPENSSL_cleanse(inner.data(), inner.size());
        OPENSSL_cleanse(ia.data.data(), ia.data.size());
        appendStatus(out, sw::kOk);
        return out;
    }

    // The host sends a 256-byte signature to E0 2A 00 A8 with the one-byte Lc 00.
    static bool signatureWithLcZero(const Bytes& bytes, Apdu& a) {
        if (bytes.size() != 5 + 256 || bytes[0] != 0xE0 || bytes[1] != 0x2A || bytes[2] != 0x00 || bytes[3] != 0xA8 ||
            bytes[4] != 0x00)
            return false;
        a = Apdu();
        a.cla = 0xE0, a.ins = 0x2A, a.p1 = 0x00, a.p2 = 0xA8;
        a.data.assign(bytes.begin() + 5, bytes.end());
        return true;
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

        Reply bankReply;
        if (cmd::bankSignature(*this, a, bankReply)) return bankReply;

        // The button: while the key waits (or has been refused or timed out) it takes only the
        // poll and the reset; a decided press ends with the next other command.
        const bool isPoll = a.cla == 0xFD && a.ins == 0x00 && a.p1 == 0x00 && a.p2 == 0x00;
        const bool isReset = a.cla == 0xFD && a.ins == 0x09;
        if (consent.busy() && !isPoll && !isReset) {
            if (consent.state() != Consent::State::Pressed) return status(sw::kConditionsNotSatisfied);
            consent.reset();
        }
        // A PIN typed on the key is taken by the next command that belongs to its flow only.
        const bool typedFlow = (a.cla == 0xEB && a.ins == 0x1E) || (a.cla == 0x84 && a.ins == 0x24) ||
                               (a.cla == 0xE0 && a.ins == 0xF0) || (a.cla == 0x10 && a.ins == 0xF6) || isPoll || isReset;
        if (!typedFlow) typed.clear();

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
            case 0x82: return cmd::verify(*this, a);
            case 0x8A: return cmd::blockCipher(*this, a);
            }
            break;
        case 0x80:
            if (a.ins == 0x5E) return cmd::unblock(*this, a);
            break;
        case 0x84:
            if (a.ins == 0xD4) return cmd::securedChange(*this, a);
            if (a.ins == 0x24) return cmd::setPin(*this, a);
            break;
        case 0xE0:
            switch (a.ins) {
            case 0xB4: return cmd::keyInfo(*this, a);
            case 0xFD: return startSession(a);
            case 0xF0: return cmd::initialise(*this, a);
            case 0x46: return cmd::generate(*this, a);
            case 0x48: return cmd::importPair(*this, a);
            case 0x44: return cmd::deletePair(*this, a);
            case 0x22: return cmd::environment(*this, a);
            case 0x2A: return cmd::perform(*this, a);
            }
            break;
        case 0xE4:
            if (a.ins == 0xB4) return status(sw::kReferenceNotFound);  // no such records on this key
            break;
        case 0xEB:
            if (a.ins == 0x1E) return cmd::pinOnKey(*this, a);
            break;
        case 0xF0:
            switch (a.ins) {
            case 0xF6: return cmd::deviceInformation(*this, a);
            case 0xF8: return cmd::deviceRecord(*this, a);
            case 0xF2: return cmd::signingMode(*this, a);
            case 0xFE: return cmd::setDisplay(*this, a);
            case 0xFD: return cmd::getDisplay(*this, a);
            }
            break;
        case 0xFC:
            if (a.ins == 0xE1) return cmd::fontVersion(*this, a);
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
        if (files.selected() == profile::kCertificates) ensureDeviceIdentity();
        Reply r;
        r.sw = files.read(uint32_t(a.p1) << 8 | a.p2, a.le, pinVerified, r.data);
        return r;
    }

    Reply updateBinary(const Apdu& a) {
        if (a.p1 & 0x80) return status(sw::kWrongP1P2);
        if (a.data.empty() || a.hasLe) return status(sw::kWrongLength);
        if (files.selected() == profile::kCertificates) ensureDeviceIdentity();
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
        Bytes record = {a.p1, pins.maxTries(), pins.triesLeft(pin), 0, 0, 0, uint8_t(secrets.unlockKeyIsDefault() ? 1 : 0), 0};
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
        typed.clear();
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
    if (m->typed.waiting != TypedPin::Stage::None) return;  // it waits for a PIN, not the button
    m->consent.press();
}

void Card::refuse() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->typed.waiting = TypedPin::Stage::None;
    m->consent.refuse();
}

void Card::expire() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->typed.waiting = TypedPin::Stage::None;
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

std::vector<std::vector<uint8_t>> Card::sessionSecrets() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->session.revealed();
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
    m->key1Proved = false;
    m->challenge.clear();
    m->env = Environment();
    m->signature.clear();
    m->typed.clear();
    m->bank.clear();
}

void Card::setPinVerified(bool verified) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->pinVerified = verified;
}

bool Card::pinVerified() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->pinVerified;
}

uint16_t Card::typePin(const std::string& pin) {
    std::lock_guard<std::mutex> lock(m->mutex);
    return cmd::typePin(*m, Bytes(pin.begin(), pin.end()));
}

bool Card::waitingForTypedPin() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->typed.waiting != TypedPin::Stage::None;
}

void Card::askForButton() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->consent.ask([] { return sw::kOk; }, m->policy);
}

Bytes Card::displayedList() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->bank.shown;
}

void Card::setFontImage(const Bytes& image) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->bank.font = std::make_shared<const GlyphFont>(image);
}

Bytes Card::fileContents(uint16_t fid) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!profile::isFile(fid)) throw std::out_of_range("no such card file");
    if (fid == profile::kCertificates) m->ensureDeviceIdentity();
    return m->files.contents(fid);
}

void Card::writeFile(uint16_t fid, uint32_t offset, const Bytes& data) {
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!profile::isFile(fid) || uint64_t(offset) + data.size() > profile::fileSize(fid))
        throw std::out_of_range("outside the card's files");
    if (fid == profile::kCertificates) m->ensureDeviceIdentity();
    m->files.write(fid, offset, data);
}

}  // namespace keysim
