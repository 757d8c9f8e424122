// Parses a raw configuration descriptor into libusb's configuration structures, as libusb does.
#pragma once
#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace standin {

struct ParsedConfig;

// The parsed configuration, or null when the bytes are malformed. Free with freeConfig.
libusb_config_descriptor* parseConfig(const uint8_t* data, size_t length);
void freeConfig(libusb_config_descriptor* config);

}  // namespace standin
