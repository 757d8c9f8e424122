#include "usb/BotFraming.h"

#include <algorithm>

namespace keysim {
namespace {

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

constexpr uint8_t kCswPassed = 0, kCswFailed = 1, kCswPhaseError = 2;

}  // namespace

void BotFraming::reset() {
    m_phase = Phase::Command;
    m_tag = m_expected = 0;
    m_command.clear();
    m_response.reset();
    m_answered = false;
}

Bytes BotFraming::csw(uint32_t tag, uint32_t residue, uint8_t status, bool badSignature) {
    Bytes c;
    put32(c, badSignature ? 0x58425355 : kCswSignature);
    put32(c, tag);
    put32(c, residue);
    c.push_back(status);
    return c;
}

void BotFraming::queueCsw(uint32_t tag, uint32_t residue, uint8_t status, Faults& faults, std::deque<Bytes>& in) {
    const bool bad = faults.badCsw > 0;
    if (bad) --faults.badCsw;
    in.push_back(csw(tag, residue, status, bad));
}

int BotFraming::hostWrote(const Bytes& data, const Respond& respond, Faults& faults, std::deque<Bytes>& in) {
    if (m_phase == Phase::Command) {
        const int rc = onCbw(data, faults, in);
        // A send of no bytes is complete at once.
        if (rc != kUsbOk || m_phase != Phase::DataOut || m_expected != 0) return rc;
    }

    if (m_command.size() + data.size() > m_expected) {
        // More data than the wrapper announced: the exchange is broken.
        reset();
        return kUsbPipe;
    }
    m_command.insert(m_command.end(), data.begin(), data.end());
    if (m_command.size() < m_expected) return kUsbOk;
    Bytes apdu;
    apdu.swap(m_command);
    m_phase = Phase::Command;
    m_response = respond(apdu);
    m_answered = true;
    queueCsw(m_tag, 0, kCswPassed, faults, in);
    return kUsbOk;
}

int BotFraming::onCbw(const Bytes& cbw, Faults& faults, std::deque<Bytes>& in) {
    if (cbw.size() != 31 || le32(cbw, 0) != kCbwSignature || cbw[13] != 0 || cbw[14] != 6 ||
        !std::all_of(cbw.begin() + 16, cbw.end(), [](uint8_t b) { return b == 0; })) {
        reset();
        return kUsbPipe;
    }
    const uint32_t tag = le32(cbw, 4);
    const uint32_t length = le32(cbw, 8);
    const uint8_t flags = cbw[12];
    const uint8_t op = cbw[15];
    auto pushCsw = [&](uint32_t residue, uint8_t status) { queueCsw(tag, residue, status, faults, in); };

    if (op == kOpSend && flags == 0x00) {
        if (length > 0xFFFF) {
            pushCsw(length, kCswPhaseError);
            return kUsbOk;
        }
        m_tag = tag;
        m_expected = length;
        m_command.clear();
        m_response.reset();
        m_answered = false;
        m_phase = Phase::DataOut;
        return kUsbOk;
    }
    if (op == kOpReceive && flags == 0x80) {
        if (!m_answered || tag != m_tag) {
            // A receive that belongs to no send of this tag: no data, a failed status.
            pushCsw(length, kCswFailed);
            return kUsbOk;
        }
        m_answered = false;
        if (!m_response) return kUsbOk;  // held: the key never answers
        Bytes body{static_cast<uint8_t>(m_response->size() >> 8), static_cast<uint8_t>(m_response->size())};
        body.insert(body.end(), m_response->begin(), m_response->end());
        m_response.reset();
        uint8_t status = kCswPassed;
        if (body.size() > length) {
            body.resize(length);
            status = kCswFailed;
        }
        const uint32_t residue = length - static_cast<uint32_t>(body.size());
        if (!body.empty()) in.push_back(std::move(body));
        pushCsw(residue, status);
        return kUsbOk;
    }
    pushCsw(length, kCswFailed);
    return kUsbOk;
}

}  // namespace keysim
