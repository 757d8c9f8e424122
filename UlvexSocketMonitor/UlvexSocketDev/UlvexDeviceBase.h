// Base of the USB transports: one key's interface, opened by Connect, one APDU exchange per Transmit.
#pragma once
#include <cstdint>

#include "DaviDeviceItem.h"

// Results are 0 or a negative libusb error code. A transport object is used by one thread at a time.
class CUlvexDeviceBase {
public:
    virtual ~CUlvexDeviceBase();

    // Selects and claims the key's interface of the transport's class. On failure the record is
    // zeroed and the last libusb error returned. The base does nothing and returns 0.
    virtual int Connect(libusb_device* device, libusb_context* context);
    // One command APDU out, its whole response (data and status word) back. responseLength is the
    // buffer's capacity on entry and the response's length on success. The base returns 0.
    virtual int Transmit(unsigned char* command, unsigned int commandLength, unsigned char* response,
                         unsigned int* responseLength);

    // Releases the interface, closes the handle, drops the device reference, ends a stored context
    // and zeroes the record: 0. A release that fails leaves everything open and returns its error,
    // except LIBUSB_ERROR_NO_DEVICE (the key is gone): everything is closed and that error returned.
    // Nothing to do when not connected: 0.
    int Disconnect();
    bool isConnected() const;

protected:
    explicit CUlvexDeviceBase(_DAVI_DEVICE_ITEM* item) : m_pItem(item) {}
    CUlvexDeviceBase(const CUlvexDeviceBase&) = delete;
    CUlvexDeviceBase& operator=(const CUlvexDeviceBase&) = delete;

    // The Connect of the three transports: the first interface whose first alternate setting has
    // usbClass (and two endpoints), then up to four open-and-claim attempts.
    int OpenInterface(libusb_device* device, libusb_context* context, uint8_t usbClass, bool detachDriver,
                      uint32_t timeout);
    void ZeroItem();

    _DAVI_DEVICE_ITEM* m_pItem;
};
