/*
 * Computes the byte images a simulated key starts from: the first contents of each transparent
 * file and the device-information reply, all derived from the CardConfig alone. FileSystem takes
 * freshFile() for each identifier and lets a stored copy override it, so a value changed here
 * reaches only keys whose state folder has no such file yet. Both the files and the reply take the
 * serial number from serial16(), which keeps them in agreement.
 */
#include "CardProfile.h"

#include <algorithm>

#include "KeyStore.h"

namespace keysim {
namespace profile {

namespace {

void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool isFile(uint16_t fid) { return fid >= kFirstFile && fid <= kLastFile; }

size_t fileSize(uint16_t fid) {
    switch (fid) {
    case kFormatInfo: return 32;
    case kConfig: return 256;
    case kObjHeader: return 256;
    case kPrivObj: return 15 * 8 * 128;  // the private bitmap bytes 17 to 31, 128-byte blocks
    case kPubObj: return 17 * 8 * 128;   // the public bitmap bytes 0 to 16
    default: return isFile(fid) ? 4096 : 0;
    }
}

std::vector<uint8_t> serial16(const CardConfig& config) {
    // The '0' fill covers short serials: "AB12" becomes "AB12" and twelve '0' characters, and a
    // longer text loses what follows its 16th byte.
    std::vector<uint8_t> s(16, '0');
    std::copy_n(config.serial.begin(), std::min<size_t>(16, config.serial.size()), s.begin());
    return s;
}

std::vector<uint8_t> freshFile(uint16_t fid, const CardConfig& config) {
    std::vector<uint8_t> f(fileSize(fid), 0);
    if (fid == kFormatInfo) {
        // Bytes 0-1 format version 1; 2-3 zero; 4-7 the custom identifier; 8 the number of
        // key-pair slots; 10-13 the configuration flags; 15 the unlock-key mode 0.
        f[0] = 0x01;
        f[8] = KeyStore::kCount;  // key-pair slots
        // Without the PIN on the key the word is 0x1800, stored as 00 18 00 00.
        putLe32(f, 10, kAdminKeyRequired | kSecondAdminKeyIsKey1 | (config.pinOnKey ? kFlagPinOnKey : 0));
        for (size_t i = 0; i < 4; ++i) f[4 + i] = i < config.customId.size() ? uint8_t(config.customId[i]) : ' ';
    } else if (fid == kConfig) {
        const std::vector<uint8_t> s = serial16(config);
        std::copy(s.begin(), s.end(), f.begin() + 84);
        // Bit 19 lands in byte 102 as 0x08, the byte CardState::storeUserHash() later clears.
        putLe32(f, 100, config.firstPinSet ? 0 : kFirstPinNotSet);
        putLe32(f, 168, config.pinOnKey ? kPinModeOnKey : 0);
        putLe32(f, 128, kPublicArea);
        putLe32(f, 136, kPrivateArea);
    }
    return f;
}

std::vector<uint8_t> deviceInfo(const CardConfig& config) {
    std::vector<uint8_t> r(kDeviceInfoLength, 0);
    const std::vector<uint8_t> s = serial16(config);
    std::copy(s.begin(), s.end(), r.begin() + kDeviceInfoSerial1);
    std::fill_n(r.begin() + kDeviceInfoSerial2, 16, '0');
    std::copy(s.begin(), s.end(), r.begin() + kDeviceInfoSerial3);
    r[kDeviceInfoBufferByte] = config.bufferUnits & 0x7F;
    return r;
}

}  // namespace profile
}  // namespace keysim
