/*
 * Exchanges one APDU with a key in 64-byte HID packets. Transmit sends the packets of the command
 * in order, then feeds each packet it reads to a HidResponseReader, starting over when the
 * finished response is only the busy byte. The caller's buffer and length change only when a real
 * response is complete.
 */
#include "UlvexHIDDevice.h"

#include <libusb.h>

#include <cstring>

#include "DevSockTrace.h"
#include "HidFrames.h"

using namespace UlvexUsb;

CUlvexHIDDevice::~CUlvexHIDDevice() = default;

int CUlvexHIDDevice::Connect(libusb_device* device, libusb_context* context) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 7, "ReceiveResponse(HID Direct) Connect");
    // With a time-out of 0 a read blocks until the key answers or the transfer fails.
    const int rv = OpenInterface(device, context, LIBUSB_CLASS_HID, true, 0);
    trace.SetResult(static_cast<uint32_t>(rv));
    return rv;
}

int CUlvexHIDDevice::Transmit(unsigned char* command, unsigned int commandLength, unsigned char* response,
                              unsigned int* responseLength) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "CUlvexBotDevice::Transmit");
    if (!m_item.handle) return LIBUSB_ERROR_NO_DEVICE;
    if (commandLength > kHidMaxCommand) {
        // The packets carry 13 length bits: a longer command cannot be framed.
        QBX_TRACE(g_DevSockTrace, 3, "command too long(%u>%u)!!!\n", commandLength, kHidMaxCommand);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // One buffer serves both directions, as the whole command is sent before the first read
    // overwrites it.
    uint8_t packet[kHidPacketSize];
    int actual = 0;
    const unsigned packets = HidPacketCount(commandLength);
    for (unsigned i = 0; i < packets; ++i) {
        HidBuildPacket(command, commandLength, i, packet);
        const int rv = libusb_bulk_transfer(m_item.handle, m_item.outEndpoint, packet, kHidPacketSize, &actual,
                                            m_item.timeout);
        if (rv != 0) {
            QBX_TRACE(g_DevSockTrace, 5, "libusb_bulk_transfer rv :%d", rv);
            return rv;
        }
    }

    HidResponseReader reader(*responseLength);
    for (;;) {
        const int rv = libusb_bulk_transfer(m_item.handle, m_item.inEndpoint, packet, kHidPacketSize, &actual,
                                            m_item.timeout);
        if (rv != 0) {
            QBX_TRACE(g_DevSockTrace, 5, "hr :%d", rv);
            return rv;
        }
        const int status = reader.Feed(packet, actual);
        if (status < 0) return status;
        if (status > 0) continue;
        // A longer response that merely begins with 0x60 is not taken for busy, since the test
        // needs a size of exactly 1.
        if (reader.IsBusy()) {
            // The key is still working: read again for the real response.
            reader.Reset();
            continue;
        }
        break;
    }
    const std::vector<uint8_t>& data = reader.Data();
    // Feed refuses a total above the capacity, so the copy fits the caller's buffer.
    if (!data.empty()) std::memcpy(response, data.data(), data.size());
    *responseLength = static_cast<unsigned int>(data.size());
    return 0;
}
