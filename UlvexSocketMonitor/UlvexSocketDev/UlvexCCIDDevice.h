// Transport for keys of interface class 11 (CCID reader): XfrBlock messages, 500 ms transfers.
#pragma once
#include "UlvexDeviceBase.h"

class CUlvexCCIDDevice : public CUlvexDeviceBase {
public:
    CUlvexCCIDDevice() : CUlvexDeviceBase(&m_item), m_item() {}
    ~CUlvexCCIDDevice() override;

    int Connect(libusb_device* device, libusb_context* context) override;
    int Transmit(unsigned char* command, unsigned int commandLength, unsigned char* response,
                 unsigned int* responseLength) override;

private:
    _DAVI_DEVICE_ITEM m_item;
};
