// HID framing of the host: command packets out, response packets gathered back into one response.
#pragma once
#include <cstdint>
#include <vector>

namespace UlvexUsb {

constexpr unsigned kHidPacketSize = 64;
constexpr unsigned kHidDataPerPacket = 60;
constexpr unsigned kHidMaxCommand = 8191;  // 13 length bits in a command packet
constexpr uint8_t kHidBusy = 0x60;         // a lone busy byte: the key is still working

// Packets a command of `length` bytes takes: ceil(length / 60), 0 for an empty command.
unsigned HidPacketCount(unsigned length);
// Fills the 64-byte packet number `index` of a command (length at most kHidMaxCommand):
// [last flag | length bits 8-12][length low][index][count][data, zero padding].
void HidBuildPacket(const uint8_t* command, unsigned length, unsigned index, uint8_t packet[kHidPacketSize]);

// Gathers the packets of one response. The response is kept here until it is complete, so a
// failed exchange leaves the caller's buffer untouched.
class HidResponseReader {
public:
    explicit HidResponseReader(unsigned capacity) : m_capacity(capacity) {}

    // Feeds one packet of n bytes as read. Returns 1 when more packets are needed, 0 when the
    // response is complete, LIBUSB_ERROR_NO_MEM when the announced total exceeds the capacity or a
    // packet would pass it, LIBUSB_ERROR_OTHER for a packet that is malformed (shorter than its
    // head, a count above 60 or above the bytes received, a first sequence other than 0) or a
    // response that ends short of its total.
    int Feed(const uint8_t* packet, int n);
    // The complete response is the lone busy byte.
    bool IsBusy() const { return m_data.size() == 1 && m_data[0] == kHidBusy; }
    const std::vector<uint8_t>& Data() const { return m_data; }
    // Forgets the response gathered so far (after a busy answer).
    void Reset();

private:
    unsigned m_capacity;
    unsigned m_total = 0;
    bool m_started = false;
    std::vector<uint8_t> m_data;
};

}  // namespace UlvexUsb
