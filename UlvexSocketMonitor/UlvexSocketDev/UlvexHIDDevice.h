// Transport for keys of interface class 3 (HID): 64-byte packets, no transfer time-out.
#pragma once
#include "UlvexDeviceBase.h"

class CUlvexHIDDevice : public CUlvexDeviceBase {
public:
    CUlvexHIDDevice() : CUlvexDeviceBase(&m_item), m_item() {}
    ~CUlvexHIDDevice() override;

    int Connect(libusb_device* device, libusb_context* context) override;
    int Transmit(unsigned char* command, unsigned int commandLength, unsigned char* response,
                 unsigned int* responseLength) override;

private:
    _DAVI_DEVICE_ITEM m_item;
};
