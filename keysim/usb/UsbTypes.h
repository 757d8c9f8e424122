// Basic types of the simulated key's USB side: byte strings, transfer results and transport classes.
#pragma once
#include <cstdint>
#include <vector>

namespace keysim {

using Bytes = std::vector<uint8_t>;

// Results of the device's USB operations. The values are those of libusb's error codes, so that the
// bus can hand them to a host unchanged (the libusb stand-in checks this at compile time).
enum UsbStatus : int {
    kUsbOk = 0,
    kUsbIo = -1,
    kUsbInvalidParam = -2,
    kUsbNoDevice = -4,
    kUsbNotFound = -5,
    kUsbBusy = -6,
    kUsbTimeout = -7,
    kUsbPipe = -9,
};

// The class of the key's first interface; it chooses the framing.
enum class TransportClass : uint8_t {
    Hid = 3,
    BulkOnly = 8,
    Ccid = 11,
};

constexpr uint16_t kVendorId = 0x1780;
constexpr uint16_t kDefaultProductId = 0x0303;
constexpr uint8_t kEndpointIn = 0x81;   // first endpoint of the interface
constexpr uint8_t kEndpointOut = 0x02;  // second endpoint
constexpr unsigned kPacketSize = 64;

}  // namespace keysim
