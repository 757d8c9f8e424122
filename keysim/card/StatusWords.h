// Status words that the simulated card answers (see keysim/README.md for when each one is used).
#pragma once
#include <cstdint>

namespace keysim {
namespace sw {

constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWaitingForButton = 0x9001;
constexpr uint16_t kRefusedOnKey = 0x900C;
constexpr uint16_t kKeyTimeout = 0x900F;
constexpr uint16_t kVerifiedRecovered = 0x9302;
constexpr uint16_t kWrongPinBase = 0x63C0;  // | tries left
constexpr uint16_t kNumberUsed = 0x6401;  // the key number already holds a key
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kSecurityNotSatisfied = 0x6982;
constexpr uint16_t kPinBlocked = 0x6983;
constexpr uint16_t kConditionsNotSatisfied = 0x6985;
constexpr uint16_t kNoCurrentFile = 0x6986;
constexpr uint16_t kSecureMessagingMissing = 0x6987;
constexpr uint16_t kSecureMessagingWrong = 0x6988;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kFileNotFound = 0x6A82;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kReferenceNotFound = 0x6A88;
constexpr uint16_t kOutsideFile = 0x6B00;
constexpr uint16_t kInsNotSupported = 0x6D00;
constexpr uint16_t kClaNotSupported = 0x6E00;
constexpr uint16_t kInternalError = 0x6F00;

}  // namespace sw
}  // namespace keysim
