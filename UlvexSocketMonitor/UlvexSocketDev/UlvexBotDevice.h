// Transport for keys of interface class 8: bulk-only wrappers around the key's send and receive.
#pragma once
#include "UlvexDeviceBase.h"

class CUlvexBotDevice : public CUlvexDeviceBase {
public:
    CUlvexBotDevice() : CUlvexDeviceBase(&m_item), m_item() {}
    ~CUlvexBotDevice() override;

    int Connect(libusb_device* device, libusb_context* context) override;
    int Transmit(unsigned char* command, unsigned int commandLength, unsigned char* response,
                 unsigned int* responseLength) override;

private:
    _DAVI_DEVICE_ITEM m_item;
};
