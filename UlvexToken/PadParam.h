// The PIN pad library's parameter block and entry points as the token library binds them.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// 226 bytes; multi-byte fields in host order.
struct tagPADPARAM {
    uint32_t size;
    uint8_t zero4[8];
    uint8_t caller0C;
    uint8_t caller0D;
    uint16_t version;
    uint32_t flags;
    uint32_t field14;
    uint32_t useType;
    uint8_t timeoutFlag;
    uint32_t userType;
    uint32_t slotId;
    uint8_t minPin;
    uint8_t maxPin;
    uint8_t pinLength;
    uint8_t newPinLength;
    uint8_t pin[64];
    uint8_t newPin[64];
    uint8_t unusedA9;
    uint8_t pinNotSet;
    uint8_t triesLeft;
    // The last four of these bytes, at 0xBC, carry the byte length of the block behind signInfo;
    // X_ButtonSign_QELB writes it there.
    uint8_t unusedAC[20];
    // Borrowed, like insRecv and fontMap: what it points to must stay alive until the dialog call
    // returns.
    void* signInfo;
    unsigned char* insRecv;
    // Starts as the length of the reply the connection already holds, 0 without a connection.
    uint32_t insRecvLength;
    unsigned char* fontMap;
    uint32_t fontMapLength;
    uint8_t fpkVer;
    int8_t isUtf8;
};
#pragma pack(pop)

// The total holds with eight-byte pointers; a build with four-byte pointers would give 214 and
// stop here. Packing matters too: the one-byte timeoutFlag at 0x1C puts userType at 0x1D and
// slotId at 0x21, both unaligned. A field added or resized in between fails these checks instead
// of shifting what the library reads.
static_assert(sizeof(tagPADPARAM) == 226, "PIN pad block size");
static_assert(offsetof(tagPADPARAM, caller0C) == 0x0C, "caller byte");
static_assert(offsetof(tagPADPARAM, flags) == 0x10, "flag word");
static_assert(offsetof(tagPADPARAM, useType) == 0x18, "use type");
static_assert(offsetof(tagPADPARAM, timeoutFlag) == 0x1C, "time-out flag");
static_assert(offsetof(tagPADPARAM, slotId) == 0x21, "slot id");
static_assert(offsetof(tagPADPARAM, pin) == 0x29, "PIN");
static_assert(offsetof(tagPADPARAM, newPin) == 0x69, "new PIN");
static_assert(offsetof(tagPADPARAM, pinNotSet) == 0xAA, "PIN-not-set flag");
static_assert(offsetof(tagPADPARAM, triesLeft) == 0xAB, "tries left");
static_assert(offsetof(tagPADPARAM, signInfo) == 0xC0, "signature information");
static_assert(offsetof(tagPADPARAM, insRecv) == 0xC8, "answer buffer");
static_assert(offsetof(tagPADPARAM, fontMap) == 0xD4, "font map");
static_assert(offsetof(tagPADPARAM, fpkVer) == 0xE0, "font version");

// The confirmation callback: (socket, question, question length) -> answer.
typedef uint32_t (*PinpadConfirmFn)(uint32_t socket, unsigned char* question, uint32_t length);
typedef uint32_t (*Pinpad_CreateKeyEx_t)(uint32_t socket, PinpadConfirmFn fn, void* keyInfo, tagPADPARAM* param,
                                         uint32_t type);
typedef uint32_t (*Pinpad_ShowDialog_t)(uint32_t type, void* param);

enum : uint32_t { PAD_CONFIRM_PLAIN = 999, PAD_DLG_KEY_TIMEOUT = 14 };
