// One PIN flow or message box of the PIN pad library, shared by the signing core and the signing
// object: the library loaded for the call and unloaded after it.
#pragma once
#include <cstdint>

struct PinpadRequest {
    uint32_t slot = 0;
    uint32_t useType = 0;       // PAD_TYPE_*
    uint8_t minPin = 6, maxPin = 20;
    int language = 0;           // handed to Pinpad_Param with languageType (0 index, 1 LCID)
    int languageType = 0;
    void* callback = nullptr;   // P11_TOKEN_Login, P11_TOKEN_SetPIN, ...
    uint8_t pinNotSet = 0;
    uint8_t triesLeft = 0;
    uint8_t timeoutFlag = 1;    // 1: the PIN dialog may end itself after its time-out
    // The user PIN's fields (user type 2, time-out flag, PIN-not-set, tries left); the key's
    // initialisation asks for a new PIN and sets none of them.
    bool verifyFields = true;
};

// The PIN pad's result (0, PAD_E_*); PAD_E_PARAM when the library or its entry is missing. The PIN
// bytes of the block are wiped before it returns.
uint32_t RunPinpad(const PinpadRequest& request);

// A message box with an OK button (Pinpad_ShowDialog type 8); modal waits for the user.
void PinpadMessage(const char* title, const char* text, bool modal);
