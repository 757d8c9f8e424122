// CCID messages of the host: the XfrBlock header out, the data block gathered back.
#pragma once
#include <cstdint>

namespace UlvexUsb {

constexpr unsigned kCcidHeader = 10;
constexpr unsigned kCcidBuffer = 8106;  // room for one message from the key
constexpr uint8_t kCcidXfrBlock = 0x6F;

// Fills the 10-byte PC_to_RDR_XfrBlock header: type 0x6F, APDU length (u32 little-endian),
// slot 0, sequence, block waiting time 0, level parameter 0.
void BuildXfrBlockHeader(uint32_t apduLength, uint8_t sequence, uint8_t header[kCcidHeader]);

// Gathers one RDR_to_PC message: time-extension notices (length field 0) are dropped, and the
// message ends when its length field's count of data bytes has arrived.
class CcidResponseReader {
public:
    explicit CcidResponseReader(unsigned capacity) : m_capacity(capacity) {}

    uint8_t* Space() { return m_buffer + m_size; }
    unsigned Room() const { return kCcidBuffer - m_size; }
    // Takes n bytes just read into Space(). Returns 1 when more are needed, 0 when a message is
    // complete, LIBUSB_ERROR_OTHER for a length field that cannot fit the buffer (nothing more is
    // read), LIBUSB_ERROR_NO_MEM for a complete message longer than the capacity.
    int Received(unsigned n);
    unsigned Notices() const { return m_notices; }
    // The complete message's data and its length.
    const uint8_t* Data() const { return m_buffer + kCcidHeader; }
    uint32_t Length() const;

private:
    unsigned m_capacity;
    unsigned m_size = 0;
    unsigned m_notices = 0;
    uint8_t m_buffer[kCcidBuffer];
};

}  // namespace UlvexUsb
