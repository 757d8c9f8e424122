// The library's wrappers around the framework's dialogs: each makes sure the process has its
// application object, runs the dialog modally on the calling thread and hands back its result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pinpad {

// Results of the PIN dialog wrappers (a dialog's own 0 becomes 2).
enum : long { DLG_OK = 1, DLG_CANCEL = 2, DLG_REMOVED = 3, DLG_TIMEOUT = 8 };

// The size of each PIN field of the parameter block. A PIN that does not fit is not copied and
// the dialog counts as cancelled.
constexpr size_t kPinFieldSize = 64;

long VerifyPin(uint32_t lcid, uint32_t slotId, uint8_t* pin, uint8_t* pinLength, uint32_t maxLength,
               uint32_t minLength, bool timeOut, const char* errorText);
long ChangePin(uint32_t lcid, uint32_t slotId, uint8_t* oldPin, uint8_t* oldLength, uint8_t* newPin,
               uint8_t* newLength, uint32_t maxLength, uint32_t minLength, const char* errorText);
// setPinMode: titled for a first PIN; else for initialising the key.
long InitDev(uint32_t lcid, bool setPinMode, uint32_t slotId, uint8_t* newPin, uint8_t* newLength,
             uint32_t maxLength, uint32_t minLength, bool timeOut);

// The shared message box: 1 OK, 2 Cancel or closed (and every non-modal box, which returns at once).
long Message(uint32_t lcid, const char* title, const char* text, bool showCancel, bool modal);

// The text of key in the language lcid.
std::string localizedText(uint32_t lcid, const char* key);
// Copies the text into buffer (zeroed first) when it fits with its zero; else leaves it. 1.
int localizedString(uint32_t lcid, const char* key, char* buffer, size_t size);

// The key-generation wait window over the caller's parameter object, until "NSDisplayProcClose". 1.
int Dlg_DisplayProc(uint32_t lcid, void* genKeyParam);

}  // namespace pinpad
