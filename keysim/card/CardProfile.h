// What this simulated key is made of: its file identifiers and sizes, the contents of a fresh
// key's files and the device-information reply (keysim/README.md lists every value).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Card.h"

namespace keysim {
namespace profile {

constexpr uint16_t kDirectory = 0xDF20;
constexpr uint16_t kFormatInfo = 0xA310;
constexpr uint16_t kConfig = 0xA311;
constexpr uint16_t kObjHeader = 0xA312;
constexpr uint16_t kPrivObj = 0xA313;
constexpr uint16_t kPubObj = 0xA314;
constexpr uint16_t kCertificates = 0xA316;  // the device certificates (DeviceIdentity.h)
constexpr uint16_t kFirstFile = 0xA310;
constexpr uint16_t kLastFile = 0xA316;

// Public and private area sizes recorded in file 0xA311 (little-endian words at 128 and 136);
// they make the host lay its object store out in 128-byte blocks with 17 public bitmap bytes.
constexpr uint32_t kPublicArea = 16384;
constexpr uint32_t kPrivateArea = 12288;

constexpr size_t kDeviceInfoLength = 128;
constexpr size_t kDeviceInfoBufferByte = 76;
constexpr size_t kDeviceInfoSerial1 = 20;  // serial number
constexpr size_t kDeviceInfoSerial2 = 36;  // second serial field: sixteen '0' characters
constexpr size_t kDeviceInfoSerial3 = 52;  // serial number again

// Configuration flags (file 0xA310, little-endian word at 10): the PIN is typed on the key; the
// administrator key must be proved before an initialisation; a second administrator key given at
// initialisation is proved as key 1 too (the key's only administrator key).
constexpr uint32_t kFlagPinOnKey = 0x2;
constexpr uint32_t kAdminKeyRequired = 0x800;
constexpr uint32_t kSecondAdminKeyIsKey1 = 0x1000;
// PIN mode 2 in bits 1-3 of the word at 0xA311 offset 168: the PIN is typed on the key.
constexpr uint32_t kPinModeOnKey = 2 << 1;

// Bit 19 of the PIN flag word (file 0xA311 offset 100): the first PIN has not been set.
constexpr uint32_t kFirstPinNotSet = 0x80000;

bool isFile(uint16_t fid);          // one of the transparent files 0xA310 to 0xA316
size_t fileSize(uint16_t fid);      // its fixed size in bytes
// The contents of that file on a fresh key of this configuration.
std::vector<uint8_t> freshFile(uint16_t fid, const CardConfig& config);
// The 128-byte reply data of F0 F6 00 00 00.
std::vector<uint8_t> deviceInfo(const CardConfig& config);
// The serial number as the 16 bytes the key reports: the configured text cut or filled with '0'.
std::vector<uint8_t> serial16(const CardConfig& config);

}  // namespace profile
}  // namespace keysim
