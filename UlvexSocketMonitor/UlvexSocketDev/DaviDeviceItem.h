// The per-key USB record that every transport object embeds.
#pragma once
#include <cstdint>

struct libusb_device_handle;
struct libusb_device;
struct libusb_context;

// Zero-filled when the transport is built, when Connect fails and by Disconnect.
struct _DAVI_DEVICE_ITEM {
    libusb_device_handle* handle;  // open handle, null when not connected
    libusb_device* device;         // a reference is held while connected
    libusb_context* context;       // the context given to Connect (may be null); ended by Disconnect
    uint32_t sequence;             // commands sent: bulk-only tag, CCID sequence byte
    uint32_t timeout;              // ms for every transfer, 0 = none
    uint8_t inEndpoint;            // first endpoint of the claimed interface
    uint8_t outEndpoint;           // second endpoint
    uint8_t interfaceNumber;
    uint32_t packetSizeIn;
    uint32_t packetSizeOut;
};
