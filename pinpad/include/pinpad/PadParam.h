// The PIN pad library's parameter records and callback types, shared with its callers.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The caller's parameter block (226 bytes, host byte order). The library reads the fields from
// useType to triesLeft and the pass-through pointers, and writes only the PIN fields
// (pinLength to newPin).
struct tagPADPARAM {
    uint32_t size;             // 226; not read
    uint8_t zero4[8];
    uint8_t caller0C;          // caller bytes, not read
    uint8_t caller0D;
    uint16_t version;          // 0x0701 from the caller's binding
    uint32_t flags;            // not read
    uint32_t field14;          // not read
    uint32_t useType;          // PIN operation, or the plain confirmation's kind
    uint8_t timeoutFlag;       // 1: a dialog may end itself after its time-out
    uint32_t userType;         // handed to the PIN callback (2 = the user)
    uint32_t slotId;
    uint8_t minPin;
    uint8_t maxPin;
    uint8_t pinLength;         // out
    uint8_t newPinLength;      // out
    uint8_t pin[64];           // out: typed PIN (old PIN of a change, factory PIN of a first set)
    uint8_t newPin[64];        // out
    uint8_t unusedA9;
    uint8_t pinNotSet;         // 1: the key still carries its factory-default PIN
    uint8_t triesLeft;         // 0: blocked
    uint8_t unusedAC[20];      // the token library keeps the 0xC0 block's size at 0xBC
    void* signInfo;            // _S_QELB_PINPADDATA*, read by the signature confirmation
    unsigned char* insRecv;    // pbInsRecv, passed through
    uint32_t insRecvLength;    // dwInsRecvLen, passed through by value
    unsigned char* fontMap;    // pbFontMap, passed through
    uint32_t fontMapLength;    // dwFontMapLen
    uint8_t fpkVer;            // FPKVer, passed through
    int8_t isUtf8;             // bIsUTF8, passed through
};

// The initialise callback's block (72 bytes), built by the PIN pad for one call.
struct _S_DEV_INITINFO {
    uint32_t size;              // 72
    uint32_t field4;            // 16
    uint32_t adminKeyLength;    // 16
    unsigned char* adminKey;
    uint32_t field20;           // 6
    uint32_t dataLength;        // length of the new PIN (the initialisation data)
    unsigned char* data;        // the new PIN
    uint32_t labelLength;       // 0: no label is written
    char* label;                // "VARNO"
    uint32_t flags;             // 0: initialisation data not enciphered
    unsigned char* secondKey;   // NULL: no alternative key
    uint32_t field60;
    uint8_t matrixKey[8];       // zero
};

#pragma pack(pop)

// Message-box request of Pinpad_ShowDialog (a plain record).
struct _ST_MSGBOX {
    const char* title;         // UTF-8, NUL-terminated
    const char* text;          // UTF-8, NUL-terminated
    uint8_t showCancel;        // non-zero: OK and Cancel
    uint8_t modal;             // non-zero: wait for the user; zero: count down and return at once
};

// Never read by the library; callers pass NULL.
struct tagPADKEYINFO;

static_assert(sizeof(tagPADPARAM) == 226, "tagPADPARAM size");
static_assert(offsetof(tagPADPARAM, size) == 0x00, "size");
static_assert(offsetof(tagPADPARAM, zero4) == 0x04, "zero");
static_assert(offsetof(tagPADPARAM, caller0C) == 0x0C, "caller byte 0C");
static_assert(offsetof(tagPADPARAM, caller0D) == 0x0D, "caller byte 0D");
static_assert(offsetof(tagPADPARAM, version) == 0x0E, "version");
static_assert(offsetof(tagPADPARAM, flags) == 0x10, "flag word");
static_assert(offsetof(tagPADPARAM, field14) == 0x14, "field 14");
static_assert(offsetof(tagPADPARAM, useType) == 0x18, "use type");
static_assert(offsetof(tagPADPARAM, timeoutFlag) == 0x1C, "time-out flag");
static_assert(offsetof(tagPADPARAM, userType) == 0x1D, "user type");
static_assert(offsetof(tagPADPARAM, slotId) == 0x21, "slot id");
static_assert(offsetof(tagPADPARAM, minPin) == 0x25, "minimum PIN length");
static_assert(offsetof(tagPADPARAM, maxPin) == 0x26, "maximum PIN length");
static_assert(offsetof(tagPADPARAM, pinLength) == 0x27, "PIN length");
static_assert(offsetof(tagPADPARAM, newPinLength) == 0x28, "new PIN length");
static_assert(offsetof(tagPADPARAM, pin) == 0x29, "PIN");
static_assert(offsetof(tagPADPARAM, newPin) == 0x69, "new PIN");
static_assert(offsetof(tagPADPARAM, unusedA9) == 0xA9, "unused A9");
static_assert(offsetof(tagPADPARAM, pinNotSet) == 0xAA, "PIN-not-set flag");
static_assert(offsetof(tagPADPARAM, triesLeft) == 0xAB, "tries left");
static_assert(offsetof(tagPADPARAM, unusedAC) == 0xAC, "unused AC");
static_assert(offsetof(tagPADPARAM, signInfo) == 0xC0, "signature information");
static_assert(offsetof(tagPADPARAM, insRecv) == 0xC8, "answer buffer");
static_assert(offsetof(tagPADPARAM, insRecvLength) == 0xD0, "answer length");
static_assert(offsetof(tagPADPARAM, fontMap) == 0xD4, "font map");
static_assert(offsetof(tagPADPARAM, fontMapLength) == 0xDC, "font map length");
static_assert(offsetof(tagPADPARAM, fpkVer) == 0xE0, "font version");
static_assert(offsetof(tagPADPARAM, isUtf8) == 0xE1, "UTF-8 flag");

static_assert(sizeof(_S_DEV_INITINFO) == 72, "_S_DEV_INITINFO size");
static_assert(offsetof(_S_DEV_INITINFO, adminKeyLength) == 8, "administrator key length");
static_assert(offsetof(_S_DEV_INITINFO, adminKey) == 12, "administrator key");
static_assert(offsetof(_S_DEV_INITINFO, field20) == 20, "field 20");
static_assert(offsetof(_S_DEV_INITINFO, dataLength) == 24, "initialisation data length");
static_assert(offsetof(_S_DEV_INITINFO, data) == 28, "initialisation data");
static_assert(offsetof(_S_DEV_INITINFO, labelLength) == 36, "label length");
static_assert(offsetof(_S_DEV_INITINFO, label) == 40, "label");
static_assert(offsetof(_S_DEV_INITINFO, flags) == 48, "flag word");
static_assert(offsetof(_S_DEV_INITINFO, secondKey) == 52, "alternative key");
static_assert(offsetof(_S_DEV_INITINFO, field60) == 60, "field 60");
static_assert(offsetof(_S_DEV_INITINFO, matrixKey) == 64, "last pointer-sized field");

// Callbacks, as the library calls them; every answer is a status code.
typedef uint32_t (*PadVerifyPinFn)(uint32_t slotId, uint32_t userType, unsigned char* pin, uint32_t pinLength);
typedef uint32_t (*PadSetPinFn)(uint32_t slotId, uint32_t userType, unsigned char* oldPin, uint32_t oldLength,
                                unsigned char* newPin, uint32_t newLength);
typedef uint32_t (*PadInitDevFn)(uint32_t slotId, _S_DEV_INITINFO* info);
typedef uint32_t (*PadConfirmFn)(uint32_t socketID, unsigned char* question, uint32_t length);
typedef uint32_t (*PadSignConfirmFn)(uint32_t socketID, unsigned char* question, uint32_t length, uint8_t FPKVer,
                                     int8_t bIsUTF8, unsigned char* pbInsRecv, uint32_t* dwInsRecvLen,
                                     unsigned char* pbFontMap, uint32_t dwFontMapLen);

// Use types of Pinpad_Indicator.
enum : uint32_t {
    PAD_TYPE_VERIFYPIN = 0x100001,
    PAD_TYPE_CHANGEPIN = 0x100002,
    PAD_TYPE_INITDEV = 0x100004,
    PAD_TYPE_SETPIN = 0x100010,
};

// Types of Pinpad_CreateKeyEx and Pinpad_ShowDialog.
enum : uint32_t {
    PAD_CONFIRM_SIGNINFO_FIRST = 201,
    PAD_CONFIRM_SIGNINFO_LAST = 299,
    PAD_CONFIRM_PLAIN = 999,
    PAD_DLG_GENKEY_WAIT = 5,
    PAD_DLG_MESSAGE = 8,
};

// Status codes the library returns or tells apart.
enum : uint32_t {
    PAD_OK = 0,
    PAD_E_PARAM = 0xE011FFFFu,       // NULL callback or block, unknown type
    PAD_E_CANCEL = 0xFFFFFF9Cu,      // the user cancelled or closed the dialog
    PAD_E_REMOVED = 0x8010002Eu,     // the dialog's key was removed
    PAD_E_TIMEOUT = 0xE011000Fu,     // a PIN dialog's or the key's time-out
    PAD_E_PIN_BLOCKED = 0xE0110010u, // blocked PIN (wrong PIN with n tries left: + n)
    PAD_SW_PIN_RETRY = 0xE0E063C0u,  // a callback's wrong PIN, + n tries left
    PAD_SW_PIN_BLOCKED = 0xE0E06983u,
    PAD_WAIT_BUTTON = 0xA0112002u,   // the key still waits for its button
    PAD_KEY_LOST = 0xA0120008u,
    PAD_KEY_CANCEL = 0xE011F001u,
    PAD_KEY_TIMEOUT = 0xE011F002u,
    PAD_E_NO_ANSWER = 0xFFFFFFFFu,   // a confirmation ended before the callback answered
};
