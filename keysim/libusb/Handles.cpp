// Open handles: interface claims, kernel drivers and synchronous transfers, each over the handle's
// own connection to the bus. A connection that fails means the device is gone.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "BusLink.h"
#include "Objects.h"

using keysim::bus::Op;
using keysim::bus::WireReader;
using keysim::bus::WireWriter;
using namespace standin;

namespace {

int handleOp(libusb_device_handle* h, Op op, int interface) {
    if (!h) return LIBUSB_ERROR_INVALID_PARAM;
    if (interface < 0 || interface > 255) return LIBUSB_ERROR_INVALID_PARAM;
    Bytes reply;
    std::lock_guard<std::mutex> lock(h->mutex);
    return exchange(h->fd, WireWriter().u8(static_cast<uint8_t>(op)).u32(h->device->info.id).u8(static_cast<uint8_t>(interface)), reply);
}

int transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length, int* transferred,
             unsigned int timeout) {
    if (transferred) *transferred = 0;
    if (!h || length < 0 || (length > 0 && !data)) return LIBUSB_ERROR_INVALID_PARAM;
    const uint32_t id = h->device->info.id;
    Bytes reply;
    std::lock_guard<std::mutex> lock(h->mutex);
    try {
        if (endpoint & LIBUSB_ENDPOINT_IN) {
            const int rc = exchange(h->fd, WireWriter().u8(static_cast<uint8_t>(Op::BulkIn)).u32(id).u8(endpoint)
                                               .u32(timeout).u32(static_cast<uint32_t>(length)), reply);
            if (reply.size() < 8) return rc;
            WireReader r(reply);
            r.i32();
            const Bytes got = r.bytes();
            const size_t n = std::min(got.size(), static_cast<size_t>(length));
            if (n) std::memcpy(data, got.data(), n);
            if (transferred) *transferred = static_cast<int>(n);
            return rc;
        }
        const int rc = exchange(h->fd, WireWriter().u8(static_cast<uint8_t>(Op::BulkOut)).u32(id).u8(endpoint).u32(timeout)
                                           .bytes(Bytes(data, data + length)), reply);
        if (reply.size() < 8) return rc;
        WireReader r(reply);
        r.i32();
        if (transferred) *transferred = static_cast<int>(r.u32());
        return rc;
    } catch (const keysim::bus::WireError&) {
        return LIBUSB_ERROR_IO;
    }
}

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    if (!dev || !dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
    int fd = connectBus();
    if (fd < 0) return LIBUSB_ERROR_NO_DEVICE;
    Bytes reply;
    const int rc = exchange(fd, WireWriter().u8(static_cast<uint8_t>(Op::Open)).u32(dev->info.id), reply);
    if (rc != LIBUSB_SUCCESS) {
        ::close(fd);
        return rc;
    }
    auto* h = new libusb_device_handle;
    h->device = libusb_ref_device(dev);
    h->fd = fd;
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
    if (!h) return;
    {
        // Closing the connection alone would do; the request makes the release immediate.
        Bytes reply;
        std::lock_guard<std::mutex> lock(h->mutex);
        exchange(h->fd, WireWriter().u8(static_cast<uint8_t>(Op::Close)).u32(h->device->info.id), reply);
        ::close(h->fd);
    }
    libusb_unref_device(h->device);
    delete h;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) { return h ? h->device : nullptr; }

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int interface_number) {
    return handleOp(h, Op::Claim, interface_number);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int interface_number) {
    return handleOp(h, Op::Release, interface_number);
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* h, int interface_number) {
    return handleOp(h, Op::KernelActive, interface_number);
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* h, int interface_number) {
    return handleOp(h, Op::Detach, interface_number);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                                     int* actual_length, unsigned int timeout) {
    return transfer(h, endpoint, data, length, actual_length, timeout);
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                          int length, int* actual_length, unsigned int timeout) {
    return transfer(h, endpoint, data, length, actual_length, timeout);
}

}  // extern "C"
