// The device name by which the monitor knows a key on the bus.
#pragma once
#include <libusb.h>

#include "QbxString.h"

// "%04x-%04x-%d-%d-%d" of vendor, product, bus number, device address and port number, then the
// port path "-%d" ".%d"... when libusb reports one (at most 8 levels), e.g. 1780-0303-20-5-2-1.2.
// Does nothing when device or descriptor is null.
void GetDevName(libusb_device* device, const libusb_device_descriptor* descriptor, QBX::CStringT& name);

// The vendor of the keys the monitor opens.
enum : uint16_t { ULVEX_VENDOR_ID = 0x1780 };
