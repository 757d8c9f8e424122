/*
 * Splits a command into 64-byte packets with a 4-byte head and joins response packets of a similar
 * layout. The packet functions keep no state, so the sender takes the count first and then builds
 * each index in turn. The reader is fed packet by packet while Feed returns 1, and Reset readies
 * it for another response.
 */
#include "HidFrames.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "DevSockTrace.h"

namespace UlvexUsb {

unsigned HidPacketCount(unsigned length) { return (length + kHidDataPerPacket - 1) / kHidDataPerPacket; }

void HidBuildPacket(const uint8_t* command, unsigned length, unsigned index, uint8_t packet[kHidPacketSize]) {
    const unsigned offset = index * kHidDataPerPacket;
    // A 130-byte command gives counts of 60, 60 and 10. The index must be below HidPacketCount, or
    // the unsigned subtraction can wrap.
    const unsigned count = std::min(kHidDataPerPacket, length - offset);
    const bool last = offset + count == length;
    std::memset(packet, 0, kHidPacketSize);
    packet[0] = static_cast<uint8_t>((last ? 0x80 : 0x00) | ((length >> 8) & 0x1F));
    packet[1] = static_cast<uint8_t>(length & 0xFF);
    packet[2] = static_cast<uint8_t>(index);
    packet[3] = static_cast<uint8_t>(count);
    std::memcpy(packet + 4, command + offset, count);
}

void HidResponseReader::Reset() {
    m_total = 0;
    m_started = false;
    m_data.clear();
}

int HidResponseReader::Feed(const uint8_t* packet, int n) {
    if (n < 4) {
        QBX_TRACE(g_DevSockTrace, 3, "short packet(%d)!!!\n", n);
        return LIBUSB_ERROR_OTHER;
    }
    if (!m_started) {
        if (packet[2] != 0) {
            QBX_TRACE(g_DevSockTrace, 3, "first sequence(%d)!!!\n", packet[2]);
            return LIBUSB_ERROR_OTHER;
        }
        // The total is taken from the first packet only. The top bit is masked off as the last
        // flag, so 0x81 0x02 announces 258 bytes.
        m_total = ((packet[0] & 0x7Fu) << 8) | packet[1];
        if (m_total > m_capacity) {
            QBX_TRACE(g_DevSockTrace, 3, "over buffer(%d>%d)!!!", m_total, m_capacity);
            return LIBUSB_ERROR_NO_MEM;
        }
        m_started = true;
        m_data.reserve(m_total);
    }
    const unsigned count = packet[3];
    if (count > kHidDataPerPacket || count > static_cast<unsigned>(n - 4)) {
        QBX_TRACE(g_DevSockTrace, 3, "bad count(%d of %d)!!!\n", count, n);
        return LIBUSB_ERROR_OTHER;
    }
    if (m_data.size() + count > m_total) {
        QBX_TRACE(g_DevSockTrace, 3, "over buffer(%d>%d)!!!", static_cast<int>(m_data.size() + count), m_total);
        return LIBUSB_ERROR_NO_MEM;
    }
    m_data.insert(m_data.end(), packet + 4, packet + 4 + count);
    // Reaching the total completes the response even without the last flag; the flag with too few
    // bytes falls through to the error.
    if (m_data.size() < m_total && !(packet[0] & 0x80)) return 1;
    if (m_data.size() != m_total) {
        QBX_TRACE(g_DevSockTrace, 3, "not same(%d!=%d)!!!", static_cast<int>(m_data.size()), m_total);
        return LIBUSB_ERROR_OTHER;
    }
    return 0;
}

}  // namespace UlvexUsb
