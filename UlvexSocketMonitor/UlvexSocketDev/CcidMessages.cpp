/*
 * Builds the header that goes before a command and gathers the answer from reads of varying size.
 * Each read lands in the reader's own buffer and is then reported through Received, which keeps
 * the message start at offset 0 for Length and Data.
 */
#include "CcidMessages.h"

#include <libusb.h>

#include <cstring>

#include "DevSockTrace.h"

namespace UlvexUsb {

void BuildXfrBlockHeader(uint32_t apduLength, uint8_t sequence, uint8_t header[kCcidHeader]) {
    std::memset(header, 0, kCcidHeader);
    header[0] = kCcidXfrBlock;
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(apduLength >> (8 * i));
    header[6] = sequence;
}

uint32_t CcidResponseReader::Length() const {
    return m_buffer[1] | (m_buffer[2] << 8) | (m_buffer[3] << 16) | (static_cast<uint32_t>(m_buffer[4]) << 24);
}

int CcidResponseReader::Received(unsigned n) {
    m_size += n;
    // One read may hold several notices: 25 bytes made of two notices and 5 bytes more leave
    // m_size at 5.
    while (m_size >= kCcidHeader && Length() == 0) {
        // A time-extension notice: the key is still working.
        ++m_notices;
        std::memmove(m_buffer, m_buffer + kCcidHeader, m_size - kCcidHeader);
        m_size -= kCcidHeader;
    }
    if (m_size < kCcidHeader) return 1;
    const uint32_t length = Length();
    // The limit is 8106 - 10 = 8096; a longer message could never complete.
    if (length > kCcidBuffer - kCcidHeader) {
        QBX_TRACE(g_DevSockTrace, 3, "over buffer(%u>%u)!!!\n", length, kCcidBuffer - kCcidHeader);
        return LIBUSB_ERROR_OTHER;
    }
    if (m_size < kCcidHeader + length) return 1;
    if (length > m_capacity) {
        QBX_TRACE(g_DevSockTrace, 3, "over buffer(%u>%u)!!!\n", length, m_capacity);
        return LIBUSB_ERROR_NO_MEM;
    }
    return 0;
}

}  // namespace UlvexUsb
