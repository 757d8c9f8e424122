// The key's USB identity: where it sits on the bus and its device and configuration descriptors.
#pragma once
#include <string>

#include "usb/UsbTypes.h"

namespace keysim {

struct KeyIdentity {
    TransportClass transport = TransportClass::Hid;
    uint16_t productId = kDefaultProductId;
    uint8_t busNumber = 20;
    uint8_t address = 1;
    std::vector<uint8_t> ports{1};  // port path from the root hub; the last is the port number
};

// The 18-byte standard device descriptor (vendor 0x1780, one configuration).
Bytes deviceDescriptor(const KeyIdentity& id);

// The whole configuration descriptor: one interface of the transport's class with the class
// descriptor HID and CCID interfaces carry, then the in endpoint and the out endpoint.
Bytes configDescriptor(const KeyIdentity& id);

// "1.2" -> {1, 2}; empty on a malformed path (a port is 1..255, at most 7 levels).
std::vector<uint8_t> parsePortPath(const std::string& text);

// "hid", "ccid", "bot" (also "3", "11", "8"); false when unknown.
bool parseTransport(const std::string& text, TransportClass& out);
const char* transportName(TransportClass t);

}  // namespace keysim
