/*
 * Holds the connection life cycle that the transports share, all of it kept in the record that
 * m_pItem points to. OpenInterface picks an interface from the configuration at index 0, opens and
 * claims it, and fills the record only once both steps have succeeded. A non-null handle is
 * therefore the mark of a connected transport. Disconnect releases what the record holds and then
 * zeroes it.
 */
#include "UlvexDeviceBase.h"

#include <libusb.h>

#include <cstring>

#include "DevSockTrace.h"

namespace {
constexpr int kConnectAttempts = 4;
constexpr uint32_t kPacketSize = 64;
}  // namespace

CUlvexDeviceBase::~CUlvexDeviceBase() = default;

int CUlvexDeviceBase::Connect(libusb_device*, libusb_context*) { return 0; }

int CUlvexDeviceBase::Transmit(unsigned char*, unsigned int, unsigned char*, unsigned int*) { return 0; }

bool CUlvexDeviceBase::isConnected() const { return m_pItem->handle != nullptr; }

// Clears the fields without releasing anything, so Disconnect calls it only after the handle,
// reference and context are gone.
void CUlvexDeviceBase::ZeroItem() { std::memset(m_pItem, 0, sizeof *m_pItem); }

int CUlvexDeviceBase::OpenInterface(libusb_device* device, libusb_context* context, uint8_t usbClass,
                                    bool detachDriver, uint32_t timeout) {
    libusb_config_descriptor* config = nullptr;
    int rv = libusb_get_config_descriptor(device, 0, &config);
    if (rv != 0) {
        ZeroItem();
        return rv;
    }
    const libusb_interface_descriptor* chosen = nullptr;
    for (int i = 0; i < config->bNumInterfaces && !chosen; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting < 1) continue;
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        if (alt.bInterfaceClass == usbClass && alt.bNumEndpoints >= 2) chosen = &alt;
    }
    if (!chosen) {
        libusb_free_config_descriptor(config);
        ZeroItem();
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The values are copied out because chosen points into config, which is freed below.
    const uint8_t inEndpoint = chosen->endpoint[0].bEndpointAddress;
    const uint8_t outEndpoint = chosen->endpoint[1].bEndpointAddress;
    const uint8_t interfaceNumber = chosen->bInterfaceNumber;
    libusb_free_config_descriptor(config);

    rv = LIBUSB_ERROR_OTHER;
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        libusb_device_handle* handle = nullptr;
        rv = libusb_open(device, &handle);
        if (rv != 0) {
            QBX_TRACE(g_DevSockTrace, 5, "libusb_open failed :%d\n", rv);
            QBX_TRACE(QBX::qbxTraceGeneral, 3, "libusb_open failed :%d\n", rv);
            continue;
        }
        // The result is ignored: the call fails when no driver is bound, and a driver that keeps
        // the interface shows up as a failed claim.
        if (detachDriver) (void)libusb_detach_kernel_driver(handle, interfaceNumber);
        rv = libusb_claim_interface(handle, interfaceNumber);
        if (rv != 0) {
            QBX_TRACE(g_DevSockTrace, 5, "libusb_claim_interface failed :%d tryTime : %d\n", rv,
                      kConnectAttempts - attempt);
            QBX_TRACE(QBX::qbxTraceGeneral, 3, "libusb_claim_interface failed :%d tryTime : %d\n", rv,
                      kConnectAttempts - attempt);
            // Each attempt opens a new handle, so this one must be closed first or it would leak.
            libusb_close(handle);
            continue;
        }
        m_pItem->handle = handle;
        // The transport takes its own reference, so the caller may drop its one after Connect.
        m_pItem->device = libusb_ref_device(device);
        m_pItem->context = context;
        m_pItem->sequence = 0;
        m_pItem->timeout = timeout;
        m_pItem->inEndpoint = inEndpoint;
        m_pItem->outEndpoint = outEndpoint;
        m_pItem->interfaceNumber = interfaceNumber;
        m_pItem->packetSizeIn = kPacketSize;
        m_pItem->packetSizeOut = kPacketSize;
        return 0;
    }
    ZeroItem();
    return rv;
}

int CUlvexDeviceBase::Disconnect() {
    if (!m_pItem->handle) {
        ZeroItem();
        return 0;
    }
    const int rv = libusb_release_interface(m_pItem->handle, m_pItem->interfaceNumber);
    if (rv != 0) {
        QBX_TRACE(g_DevSockTrace, 3, "rv = [%d]", rv);
        // A key that is gone cannot be released; its handle, reference and context are still ours.
        if (rv != LIBUSB_ERROR_NO_DEVICE) return rv;
    }
    // The context goes last, because libusb_exit must follow the closing of its handles and the
    // release of its devices. A context given to Connect is ended here, so the caller must not end
    // it too.
    libusb_close(m_pItem->handle);
    if (m_pItem->device) libusb_unref_device(m_pItem->device);
    if (m_pItem->context) libusb_exit(m_pItem->context);
    ZeroItem();
    return rv;
}
