// Entry points of the PIN pad library libJ6PinPad_VARNO, for callers that link it or look its
// names up. Functions declared outside the extern "C" block exist only under their
// type-decorated names.
#pragma once
#include <cstdint>

#include "pinpad/PadParam.h"
#include "pinpad/SignInfoData.h"

#define PINPAD_API __attribute__((visibility("default")))

extern "C" {
// Runs the PIN flow of param->useType with the caller's callback (PadVerifyPinFn, PadSetPinFn or
// PadInitDevFn); 0xE011FFFF for a NULL callback or block or an unknown use type.
PINPAD_API uint32_t Pinpad_Indicator(void* reserved, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param);
// Shows the button confirmation of type (999 plain, 201..299 signature information) and polls fn
// (PadConfirmFn or PadSignConfirmFn) until the key answers; the last answer.
PINPAD_API uint32_t Pinpad_CreateKeyEx(uint32_t socketID, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param,
                                       uint32_t type);
// Type 5: the key-generation wait window over the caller's parameter object; any other type: a
// message box over a _ST_MSGBOX (0 when a modal box ended with OK, else 0xFFFFFF9C).
PINPAD_API uint32_t Pinpad_ShowDialog(uint32_t type, void* param);
// Sets the dialog language: type 0 a language index (the user's "UlangId" may override it),
// type 1 an LCID.
PINPAD_API uint32_t Pinpad_Param(int* value, int type);
PINPAD_API uint32_t PinPad_SetLanguage(void* value, uint32_t type);
PINPAD_API uint32_t Pinpad_MLGetText();
}

// 1 when the signature-information document parses and every displayed name decodes.
PINPAD_API uint32_t Pinpad_VerifyData(uint32_t utf8, const unsigned char* document, uint32_t length);
PINPAD_API uint32_t Pinpad_MLChangeDlgRes(const char* name, void* param);

// The language table: LCID of an index (1033 when not in the table) and index of an LCID (1).
PINPAD_API uint32_t ULangID2IntID(uint32_t index);
PINPAD_API uint32_t IntID2ULangID(uint32_t lcid);
// A dialog's result as the flows see it: 0 becomes 2, other values stay.
PINPAD_API long returnResult(long result);
PINPAD_API uint32_t SetLanguage(void* value, uint32_t type);
PINPAD_API uint32_t VerifySignInfo(uint32_t utf8, const unsigned char* document, uint32_t length);
PINPAD_API uint32_t VerifySignInfoEnc(uint32_t utf8, const unsigned char* document, uint32_t length);

// The flows behind the entry points.
PINPAD_API uint32_t VerifyPinEnc(void* reserved, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param);
PINPAD_API uint32_t ChangePinEnc(void* reserved, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param);
PINPAD_API uint32_t InitDevEnc(void* reserved, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param);
PINPAD_API uint32_t SetPinEnc(void* reserved, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param);
PINPAD_API uint32_t ConfirmEnc(uint32_t socketID, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param);
PINPAD_API uint32_t ConfirmSignatureInfoEnc(uint32_t socketID, void* fn, tagPADKEYINFO* keyInfo, tagPADPARAM* param);
PINPAD_API uint32_t MessageEnc(void* param);
PINPAD_API uint32_t DisplayProc(void* param);
