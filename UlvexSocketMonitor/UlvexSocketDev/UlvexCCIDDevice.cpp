/*
 * Exchanges one APDU with a key over its smart-card interface: one message of header and command
 * out, one gathered message back. Connect leaves the handle, endpoints and time-out in m_item, and
 * Transmit refuses to run without a handle. The write loop uses as many transfers as the message
 * takes, and the read loop passes each piece to a CcidResponseReader until that reports a complete
 * message or an error. The caller's response buffer and length are written only on success.
 */
#include "UlvexCCIDDevice.h"

#include <libusb.h>

#include <cstring>
#include <vector>

#include "CcidMessages.h"
#include "DevSockTrace.h"

using namespace UlvexUsb;

namespace {
constexpr uint32_t kCcidTimeout = 500;
constexpr int kTimeoutRetries = 3;  // about 2 s of silence with 500 ms transfers
}  // namespace

CUlvexCCIDDevice::~CUlvexCCIDDevice() = default;

int CUlvexCCIDDevice::Connect(libusb_device* device, libusb_context* context) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 7, "ReceiveResponse(CCID Direct) Connect");
    // No kernel driver is detached here. The 500 ms limit is what lets Transmit count periods of
    // silence.
    const int rv = OpenInterface(device, context, LIBUSB_CLASS_SMART_CARD, false, kCcidTimeout);
    trace.SetResult(static_cast<uint32_t>(rv));
    return rv;
}

int CUlvexCCIDDevice::Transmit(unsigned char* command, unsigned int commandLength, unsigned char* response,
                               unsigned int* responseLength) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "Transmit!!!");
    if (!m_item.handle) return LIBUSB_ERROR_NO_DEVICE;
    libusb_device_handle* const handle = m_item.handle;
    const unsigned timeout = m_item.timeout;

    // Command data may carry a PIN or a key: the dump shows the APDU header only.
    QBX_TRACE_HEX_REDACTED(g_DevSockTrace, 5, "send apdu data:", command, static_cast<int>(commandLength), 5, 0);
    std::vector<uint8_t> message(kCcidHeader + commandLength);
    // The counter has 32 bits but only its low byte is sent, so the sequence goes from 255 back to
    // 0.
    BuildXfrBlockHeader(commandLength, static_cast<uint8_t>(++m_item.sequence), message.data());
    if (commandLength > 0) std::memcpy(message.data() + kCcidHeader, command, commandLength);
    for (size_t sent = 0; sent < message.size();) {
        int actual = 0;
        int rv = libusb_bulk_transfer(handle, m_item.outEndpoint, message.data() + sent,
                                      static_cast<int>(message.size() - sent), &actual, timeout);
        if (rv == 0 && actual <= 0) rv = LIBUSB_ERROR_IO;  // no progress: the rest would never go
        if (rv != 0) {
            QBX_TRACE(g_DevSockTrace, 5, "libusb_bulk_transfer out failed :%d\n", rv);
            return rv;
        }
        sent += static_cast<size_t>(actual);
    }

    CcidResponseReader reader(*responseLength);
    int timeouts = 0;
    for (;;) {
        int actual = 0;
        const int rv = libusb_bulk_transfer(handle, m_item.inEndpoint, reader.Space(), static_cast<int>(reader.Room()),
                                            &actual, timeout);
        if (actual <= 0) QBX_TRACE(g_DevSockTrace, 5, "libusb_bulk_transfer hr:%d actual_length :%d\n", rv, actual);
        if (rv != 0 && rv != LIBUSB_ERROR_TIMEOUT) {
            QBX_TRACE(g_DevSockTrace, 5, "libusb_bulk_transfer in failed :%d\n", rv);
            return rv;
        }
        if (rv == LIBUSB_ERROR_TIMEOUT && actual <= 0) {
            // Three silent time-outs in a row are tolerated and the fourth ends the exchange.
            if (++timeouts > kTimeoutRetries) {
                QBX_TRACE(g_DevSockTrace, 5, "libusb_bulk_transfer in failed :%d\n", rv);
                return rv;
            }
            continue;
        }
        // A successful read without data also restarts the count, as it did not time out.
        timeouts = 0;
        if (actual <= 0) continue;
        // A time-out may still have brought part of a message.
        const int status = reader.Received(static_cast<unsigned>(actual));
        if (status < 0) return status;
        if (status == 0) break;
    }

    const uint32_t length = reader.Length();
    QBX_TRACE_HEX_REDACTED(g_DevSockTrace, 5, "recv package data:", reader.Data(), static_cast<int>(length), 0, 2);
    // Received has already checked the length against the capacity given on entry, so the copy
    // fits the caller's buffer.
    if (length > 0) std::memcpy(response, reader.Data(), length);
    *responseLength = length;
    return 0;
}
