// Contexts, device lists, descriptors and bus positions.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "BusLink.h"
#include "ConfigParser.h"
#include "Objects.h"
#include "usb/UsbTypes.h"

using keysim::bus::KeyInfo;
using keysim::bus::Op;
using keysim::bus::WireReader;
using keysim::bus::WireWriter;

constexpr bool sameCode(int a, int b) { return a == b; }
static_assert(sameCode(keysim::kUsbIo, LIBUSB_ERROR_IO) && sameCode(keysim::kUsbInvalidParam, LIBUSB_ERROR_INVALID_PARAM) &&
                  sameCode(keysim::kUsbNoDevice, LIBUSB_ERROR_NO_DEVICE) && sameCode(keysim::kUsbNotFound, LIBUSB_ERROR_NOT_FOUND) &&
                  sameCode(keysim::kUsbBusy, LIBUSB_ERROR_BUSY) && sameCode(keysim::kUsbTimeout, LIBUSB_ERROR_TIMEOUT) &&
                  sameCode(keysim::kUsbPipe, LIBUSB_ERROR_PIPE),
              "the simulated key's results are libusb's error codes");
static_assert(static_cast<int>(keysim::bus::Event::Arrived) == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED &&
                  static_cast<int>(keysim::bus::Event::Left) == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
              "bus events are libusb's hotplug events");

namespace standin {
namespace {

std::mutex g_defaultMutex;
libusb_context* g_default = nullptr;
int g_defaultUsers = 0;

libusb_context* newContext() {
    auto* ctx = new libusb_context;
    if (::pipe2(ctx->wake, O_CLOEXEC | O_NONBLOCK) < 0) ctx->wake[0] = ctx->wake[1] = -1;
    return ctx;
}

void deleteContext(libusb_context* ctx) {
    closeHotplug(ctx);
    for (int fd : ctx->wake)
        if (fd >= 0) ::close(fd);
    delete ctx;
}

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

libusb_context* contextOf(libusb_context* ctx) {
    if (ctx) return ctx;
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    return g_default;
}

libusb_device* makeDevice(const KeyInfo& info) {
    auto* dev = new libusb_device;
    dev->info = info;
    const Bytes& d = info.deviceDescriptor;
    if (d.size() >= 18) {
        libusb_device_descriptor& x = dev->descriptor;
        x.bLength = d[0];
        x.bDescriptorType = d[1];
        x.bcdUSB = le16(d, 2);
        x.bDeviceClass = d[4];
        x.bDeviceSubClass = d[5];
        x.bDeviceProtocol = d[6];
        x.bMaxPacketSize0 = d[7];
        x.idVendor = le16(d, 8);
        x.idProduct = le16(d, 10);
        x.bcdDevice = le16(d, 12);
        x.iManufacturer = d[14];
        x.iProduct = d[15];
        x.iSerialNumber = d[16];
        x.bNumConfigurations = d[17];
    }
    return dev;
}

libusb_device* deviceFor(libusb_context* ctx, const KeyInfo& info) {
    auto it = ctx->devices.find(info.id);
    if (it != ctx->devices.end()) return it->second;
    libusb_device* dev = makeDevice(info);
    ctx->devices[info.id] = dev;
    return dev;
}

}  // namespace standin

using namespace standin;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    if (ctx) {
        *ctx = newContext();
        return LIBUSB_SUCCESS;
    }
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    if (g_defaultUsers++ == 0) g_default = newContext();
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    if (ctx) {
        deleteContext(ctx);
        return;
    }
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    if (g_defaultUsers > 0 && --g_defaultUsers == 0) {
        deleteContext(g_default);
        g_default = nullptr;
    }
}

void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return LIBUSB_SUCCESS; }

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    ctx = contextOf(ctx);
    if (!ctx || !list) return LIBUSB_ERROR_INVALID_PARAM;
    std::vector<KeyInfo> keys;
    Bytes reply;
    if (request(WireWriter().u8(static_cast<uint8_t>(Op::List)), reply) == LIBUSB_SUCCESS) {
        try {
            keys = keysim::bus::readKeyList(reply);
        } catch (const keysim::bus::WireError&) {
            return LIBUSB_ERROR_IO;
        }
    }
    // No bus answering is an empty bus.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    std::set<uint32_t> present;
    for (const auto& k : keys) present.insert(k.id);
    for (auto it = ctx->devices.begin(); it != ctx->devices.end();) {
        if (present.count(it->first)) {
            ++it;
        } else {
            libusb_unref_device(it->second);
            it = ctx->devices.erase(it);
        }
    }
    auto** out = new libusb_device*[keys.size() + 1];
    for (size_t i = 0; i < keys.size(); ++i) out[i] = libusb_ref_device(deviceFor(ctx, keys[i]));
    out[keys.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(keys.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) return;
    if (unref_devices)
        for (libusb_device** d = list; *d; ++d) libusb_unref_device(*d);
    delete[] list;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    if (dev) ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev && --dev->refs == 0) delete dev;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    if (!dev || !desc) return LIBUSB_ERROR_INVALID_PARAM;
    *desc = dev->descriptor;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    if (!dev || !config) return LIBUSB_ERROR_INVALID_PARAM;
    if (config_index >= dev->descriptor.bNumConfigurations) return LIBUSB_ERROR_NOT_FOUND;
    const Bytes& raw = dev->info.configDescriptor;
    *config = parseConfig(raw.data(), raw.size());
    return *config ? LIBUSB_SUCCESS : LIBUSB_ERROR_IO;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
    return libusb_get_config_descriptor(dev, 0, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) { freeConfig(config); }

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) { return dev ? dev->info.busNumber : 0; }

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) { return dev ? dev->info.address : 0; }

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    return dev && !dev->info.ports.empty() ? dev->info.ports.back() : 0;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    if (!dev || port_numbers_len <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const Bytes& ports = dev->info.ports;
    if (static_cast<size_t>(port_numbers_len) < ports.size()) return LIBUSB_ERROR_OVERFLOW;
    std::memcpy(port_numbers, ports.data(), ports.size());
    return static_cast<int>(ports.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path, uint8_t path_length) {
    return libusb_get_port_numbers(dev, path, path_length);
}

}  // extern "C"
