#include "usb/HidFraming.h"

#include <algorithm>

namespace keysim {

void HidFraming::reset() {
    m_command.clear();
    m_total = 0;
    m_nextSeq = 0;
    m_started = false;
}

std::deque<Bytes> HidFraming::packets(const Bytes& response, int announced, int firstCount, int firstSeq) {
    const unsigned total = announced >= 0 ? static_cast<unsigned>(announced) & kMaxResponse
                                          : static_cast<unsigned>(response.size());
    std::deque<Bytes> out;
    size_t pos = 0;
    unsigned seq = 0;
    do {
        const size_t n = std::min<size_t>(kDataPerPacket, response.size() - pos);
        const bool last = pos + n == response.size();
        Bytes p(kPacketSize, 0);
        p[0] = static_cast<uint8_t>((last ? 0x80 : 0) | ((total >> 8) & 0x7F));
        p[1] = total & 0xFF;
        p[2] = static_cast<uint8_t>(seq);
        p[3] = static_cast<uint8_t>(n);
        std::copy_n(response.begin() + pos, n, p.begin() + 4);
        if (seq == 0 && firstCount >= 0) p[3] = static_cast<uint8_t>(firstCount);
        if (seq == 0 && firstSeq >= 0) p[2] = static_cast<uint8_t>(firstSeq);
        out.push_back(std::move(p));
        pos += n;
        ++seq;
    } while (pos < response.size());
    return out;
}

int HidFraming::hostWrote(const Bytes& data, const Respond& respond, Faults& faults, std::deque<Bytes>& in) {
    if (data.size() < 4 || data.size() > kPacketSize) {
        reset();
        return kUsbPipe;
    }
    const unsigned total = ((data[0] & 0x1F) << 8) | data[1];
    const bool last = data[0] & 0x80;
    const unsigned seq = data[2];
    const unsigned count = data[3];
    // A packet of sequence 0 always starts a command: a host that gave up on one starts over.
    const bool first = !m_started || seq == 0;
    if (first) reset();
    const bool framingOk = (first ? seq == 0 && total > 0 : seq == (m_nextSeq & 0xFF) && total == m_total) &&
                           (data[0] & 0x60) == 0 && count <= kDataPerPacket && 4 + count <= data.size() &&
                           m_command.size() + count <= total;
    if (!framingOk) {
        reset();
        return kUsbPipe;
    }
    m_started = true;
    m_total = total;
    m_nextSeq = seq + 1;
    m_command.insert(m_command.end(), data.begin() + 4, data.begin() + 4 + count);
    const bool complete = m_command.size() == m_total;
    if (complete != last) {
        // The last flag must mark exactly the packet that completes the command.
        reset();
        return kUsbPipe;
    }
    if (!complete) return kUsbOk;

    Bytes apdu;
    apdu.swap(m_command);
    reset();
    std::optional<Bytes> response = respond(apdu);
    if (!response) return kUsbOk;
    for (; faults.hidBusy > 0; --faults.hidBusy) {
        auto busy = packets(Bytes{kBusy});
        in.insert(in.end(), busy.begin(), busy.end());
    }
    if (response->size() > kMaxResponse) response = Bytes{0x6F, 0x00};
    auto p = packets(*response, faults.announcedLength, faults.hidPacketCount, faults.hidFirstSequence);
    if (faults.hidShortPacket >= 0) p.front().resize(std::min<size_t>(faults.hidShortPacket, kPacketSize));
    faults.announcedLength = faults.hidPacketCount = faults.hidFirstSequence = faults.hidShortPacket = -1;
    in.insert(in.end(), p.begin(), p.end());
    return kUsbOk;
}

}  // namespace keysim
