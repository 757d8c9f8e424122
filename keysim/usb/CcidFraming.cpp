#include "usb/CcidFraming.h"

namespace keysim {
namespace {

// bmICCStatus/bmCommandStatus and bError values of the CCID class.
constexpr uint8_t kStatusFailed = 0x40;
constexpr uint8_t kStatusTimeExtension = 0x80;
constexpr uint8_t kErrorCommandNotSupported = 0x00;
constexpr uint8_t kErrorBadLength = 0x01;
constexpr uint8_t kErrorBadSlot = 0x05;
constexpr uint8_t kErrorHardware = 0xFB;

}  // namespace

void CcidFraming::reset() { m_buffer.clear(); }

Bytes CcidFraming::message(uint8_t type, uint8_t seq, uint8_t status, uint8_t error, const Bytes& data, int announced) {
    const uint32_t length = announced >= 0 ? static_cast<uint32_t>(announced) : static_cast<uint32_t>(data.size());
    Bytes m{type};
    for (int i = 0; i < 4; ++i) m.push_back((length >> (8 * i)) & 0xFF);
    m.insert(m.end(), {0, seq, status, error, 0});
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

int CcidFraming::hostWrote(const Bytes& data, const Respond& respond, Faults& faults, std::deque<Bytes>& in) {
    m_buffer.insert(m_buffer.end(), data.begin(), data.end());
    while (m_buffer.size() >= kHeader) {
        const uint32_t length = m_buffer[1] | (m_buffer[2] << 8) | (m_buffer[3] << 16) |
                                (static_cast<uint32_t>(m_buffer[4]) << 24);
        const uint8_t type = m_buffer[0], slot = m_buffer[5], seq = m_buffer[6];
        if (length > kMaxData) {
            // The message's end cannot be known: answer the error and drop what arrived.
            in.push_back(message(kDataBlock, seq, kStatusFailed, kErrorBadLength, {}));
            m_buffer.clear();
            return kUsbOk;
        }
        if (m_buffer.size() < kHeader + length) return kUsbOk;
        Bytes apdu(m_buffer.begin() + kHeader, m_buffer.begin() + kHeader + length);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + kHeader + length);

        if (type != kXfrBlock) {
            in.push_back(message(kSlotStatus, seq, kStatusFailed, kErrorCommandNotSupported, {}));
            continue;
        }
        if (slot != 0) {
            in.push_back(message(kDataBlock, seq, kStatusFailed, kErrorBadSlot, {}));
            continue;
        }
        std::optional<Bytes> response = respond(apdu);
        if (!response) continue;
        for (; faults.ccidTimeExtensions > 0; --faults.ccidTimeExtensions)
            in.push_back(message(kDataBlock, seq, kStatusTimeExtension, 1, {}));
        if (response->size() > kMaxData) {
            in.push_back(message(kDataBlock, seq, kStatusFailed, kErrorHardware, {}));
            continue;
        }
        in.push_back(message(kDataBlock, seq, 0, 0, *response, faults.announcedLength));
        faults.announcedLength = -1;
    }
    return kUsbOk;
}

}  // namespace keysim
