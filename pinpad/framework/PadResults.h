// Results of the framework's dialogs and the callback types of the confirmation dialogs.
#pragma once
#include <cstdint>

enum PadDialogResult : unsigned long long {
    PAD_DIALOG_CANCEL = 0,   // Cancel, or the window was closed
    PAD_DIALOG_OK = 1,       // the entries passed every check
    PAD_DIALOG_REMOVED = 3,  // the dialog's key was removed
    PAD_DIALOG_TIMEOUT = 8,  // the dialog's own time-out ended it
};

// Answers of the confirmation callbacks that the dialogs themselves know.
enum : uint32_t {
    ULVEX_WAIT_BUTTON = 0xA0112002u,  // the key still waits for its button
    ULVEX_KEY_TIMEOUT = 0xE011F002u,  // what a dialog's own time-out reports
    PAD_NO_ANSWER = 0xFFFFFFFFu,      // no answer yet
};

// Plain confirmation: socket id, the 128-byte question buffer, its length.
typedef uint32_t (*PadConfirmCallback)(uint32_t socketID, uint8_t* buffer, uint32_t length);
// Signature confirmation: as the plain one, then the pass-through values; dwInsRecvLen points to
// the dialog's own copy of the length.
typedef uint32_t (*PadSignConfirmCallback)(uint32_t socketID, uint8_t* buffer, uint32_t length, uint8_t FPKVer,
                                           int8_t bIsUTF8, uint8_t* pbInsRecv, uint32_t* dwInsRecvLen,
                                           uint8_t* pbFontMap, uint32_t dwFontMapLen);
