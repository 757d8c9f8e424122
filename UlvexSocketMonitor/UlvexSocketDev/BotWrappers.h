// Bulk-only wrappers of the key's vendor protocol: command block wrappers out, status wrappers in.
#pragma once
#include <cstdint>

namespace UlvexUsb {

constexpr unsigned kCbwSize = 31;
constexpr unsigned kCswSize = 13;
constexpr unsigned kCswReadSize = 20;  // room a status wrapper is read into
constexpr unsigned kBotMaxLength = 0xFFFF;  // the wrappers carry 16 length bits
constexpr uint8_t kBotOpSend = 0xF1;
constexpr uint8_t kBotOpReceive = 0xF2;

// Fills a 31-byte CBW: "USBC", tag, length (low 16 bits, at most kBotMaxLength), flags 0x00 or
// 0x80 (device to host), LUN 0, command-block length 6, the vendor operation, zeros.
void BuildCbw(uint32_t tag, uint32_t length, bool toHost, uint8_t operation, uint8_t cbw[kCbwSize]);
// A status wrapper as read (n bytes) that reports success: exactly 13 bytes, "USBS", status 0.
bool CswPassed(const uint8_t* csw, int n);

}  // namespace UlvexUsb
