#include "UlvexBotDevice.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "BotWrappers.h"
#include "DevSockTrace.h"

using namespace UlvexUsb;

CUlvexBotDevice::~CUlvexBotDevice() = default;

int CUlvexBotDevice::Connect(libusb_device* device, libusb_context* context) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "CUlvexBotDevice::Connect");
    // Detaching the mass-storage driver from the interface is what frees it for the monitor.
    const int rv = OpenInterface(device, context, LIBUSB_CLASS_MASS_STORAGE, true, 0);
    QBX_TRACE(g_DevSockTrace, 5, "CUlvexBotDevice::Connect success\n");
    trace.SetResult(static_cast<uint32_t>(rv));
    return rv;
}

namespace {

// One bulk transfer; a failure is traced.
int transfer(libusb_device_handle* handle, uint8_t endpoint, uint8_t* data, int length, int* actual,
             unsigned timeout) {
    const int rv = libusb_bulk_transfer(handle, endpoint, data, length, actual, timeout);
    if (rv != 0) QBX_TRACE(g_DevSockTrace, 5, "libusb_bulk_transfer rv :%d", rv);
    return rv;
}

// Reads and checks one status wrapper: 0, LIBUSB_ERROR_OTHER for a bad one, or the transfer error.
int readCsw(libusb_device_handle* handle, uint8_t endpoint, unsigned timeout) {
    uint8_t csw[kCswReadSize];
    int actual = 0;
    const int rv = transfer(handle, endpoint, csw, sizeof csw, &actual, timeout);
    if (rv != 0) return rv;
    return CswPassed(csw, actual) ? 0 : LIBUSB_ERROR_OTHER;
}

}  // namespace

int CUlvexBotDevice::Transmit(unsigned char* command, unsigned int commandLength, unsigned char* response,
                              unsigned int* responseLength) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "CUlvexBotDevice::Transmit");
    if (!m_item.handle) return LIBUSB_ERROR_NO_DEVICE;
    if (commandLength > kBotMaxLength) {
        // The wrapper carries 16 length bits: a longer command cannot be announced.
        QBX_TRACE(g_DevSockTrace, 3, "command too long(%u>%u)!!!\n", commandLength, kBotMaxLength);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    libusb_device_handle* const handle = m_item.handle;
    const unsigned timeout = m_item.timeout;
    const uint32_t tag = ++m_item.sequence;
    uint8_t cbw[kCbwSize];
    int actual = 0;

    BuildCbw(tag, commandLength, false, kBotOpSend, cbw);
    int rv = transfer(handle, m_item.outEndpoint, cbw, kCbwSize, &actual, timeout);
    if (rv == 0 && commandLength > 0)
        rv = transfer(handle, m_item.outEndpoint, command, static_cast<int>(commandLength), &actual, timeout);
    if (rv == 0) rv = readCsw(handle, m_item.inEndpoint, timeout);
    if (rv != 0) return rv;

    // The receive asks for the whole capacity, at most what 16 bits can announce.
    const unsigned capacity = std::min<unsigned>(*responseLength, kBotMaxLength);
    BuildCbw(tag, capacity, true, kBotOpReceive, cbw);
    rv = transfer(handle, m_item.outEndpoint, cbw, kCbwSize, &actual, timeout);
    if (rv != 0) return rv;
    int received = 0;
    if (capacity > 0) {
        rv = transfer(handle, m_item.inEndpoint, response, static_cast<int>(capacity), &received, timeout);
        if (rv != 0) return rv;
    }
    rv = readCsw(handle, m_item.inEndpoint, timeout);
    if (rv != 0) return rv;

    // The key puts a 2-byte length in front of its response.
    if (received > 2) {
        std::memmove(response, response + 2, static_cast<size_t>(received - 2));
        *responseLength = static_cast<unsigned int>(received - 2);
    } else {
        *responseLength = 0;
    }
    return 0;
}
