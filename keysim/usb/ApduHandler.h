// What the USB device layer drives: the card behind the key's interface.
#pragma once
#include "usb/UsbTypes.h"

namespace keysim {

class ApduHandler {
public:
    virtual ~ApduHandler() = default;
    // One command APDU; returns response data followed by SW1 SW2. Must not block.
    virtual Bytes transmit(const Bytes& apdu) = 0;
    // The host released the interface or closed the device.
    virtual void endSession() = 0;
};

}  // namespace keysim
