/*
 * Builds a key's name from its USB ids and its place on the bus, adding the port path when libusb
 * can report one.
 */
#include "DevName.h"

#include <cerrno>
#include <cstring>

#include "DevSockTrace.h"

void GetDevName(libusb_device* device, const libusb_device_descriptor* descriptor, QBX::CStringT& name) {
    if (!device || !descriptor) return;
    name.Format("%04x-%04x-%d-%d-%d", descriptor->idVendor, descriptor->idProduct, libusb_get_bus_number(device),
                libusb_get_device_address(device), libusb_get_port_number(device));
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    QBX_TRACE(g_DevSockTrace, 5, " libusb_get_port_numbers rv:%d, port:%d\n", n, n > 0 ? ports[0] : 0);
    if (n < 0) {
        QBX_TRACE(g_DevSockTrace, 5, " libusb_get_port_numbers ErrnoCode:%d,Errno Infomation:%s\n", errno,
                  std::strerror(errno));
        return;
    }
    // A port number is one byte, so the longest part is a separator, three digits and the
    // terminator: 5 of the 8 bytes.
    char part[8];
    for (int i = 0; i < n; i++) {
        std::snprintf(part, sizeof part, i == 0 ? "-%d" : ".%d", ports[i]);
        name.Append(part);
    }
}
