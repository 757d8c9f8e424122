// The bank signature on the key: the sign command with the hash hand-over, the button
// confirmation through the PIN pad's signature dialog with its glyph service, and the signature fetch.
#pragma once
#include <cstddef>
#include <cstdint>

#include "BankSignTypes.h"
#include "DevConfig.h"
#include "pinpad/SignInfoData.h"

class CUlvexSocketIns;

constexpr unsigned int QELB_TEXT_ROOM = 1040;
constexpr uint32_t PAD_CONFIRM_SIGNINFO = 204;

// The signature dialog's nine-argument poll callback; the PIN pad calls it through the confirmation
// callback pointer of Pinpad_CreateKeyEx when the type is 204.
typedef uint32_t (*PinpadSignConfirmFn)(uint32_t socket, unsigned char* question, uint32_t length,
                                        unsigned char fpkVer, signed char isUtf8, unsigned char* keyAnswer,
                                        uint32_t& keyAnswerLength, unsigned char* fontMap, uint32_t fontMapLength);

// The key's font-version byte (0 when the key does not answer 9000) and its outside-font flag.
unsigned char X_GetFPKVer(CUlvexSocketIns& conn);
signed char X_GetOutFontFlag(CUlvexSocketIns& conn);

// Reads device parameters 24 and 23 into the block and the configuration; the result of the reads
// (0, or the status code that failed).
uint32_t Ulvex_GetPinPadData(CUlvexSocketIns& conn, _S_DEV_CONFIG* config, _S_DEV_SIGN_HASH* hash, char* text,
                             _S_QELB_PINPADDATA* block);

// One poll of the signature dialog: serves a pending glyph request (once), asks the key, and keeps
// its answer data for the next poll. Lets no exception out: a failed exchange answers 0xA0120008.
extern "C" uint32_t X_ButtonCoordinate_J5_6_Series(uint32_t socket, unsigned char* question, uint32_t length,
                                                   unsigned char fpkVer, signed char isUtf8, unsigned char* keyAnswer,
                                                   uint32_t& keyAnswerLength, unsigned char* fontMap,
                                                   uint32_t fontMapLength);

// The button confirmation of a bank signature: 0 when pressed, else 0x8010002E (key gone),
// 0xFFFFFF9C (refused on the key), 0xE011000F (the key's time-out), 0xE0E0xxxx or 0xE011FFFF (also
// for a font file that is missing or rejected, before any window). After a refusal or time-out the
// key is reset with FD 09 1B 00 00.
uint32_t X_ButtonSign_QELB(unsigned int slot, unsigned int socket, _S_DEV_CONFIG* config, CUlvexSocketIns* connection,
                           unsigned char fpkVer, unsigned char* pinpadData, unsigned int pinpadDataSize);

// The confirmation step of the sign sequence (X_ButtonSign_QELB, or a stand-in in tests).
typedef uint32_t (*ButtonSignFn)(unsigned int slot, unsigned int socket, _S_DEV_CONFIG* config,
                                 CUlvexSocketIns* connection, unsigned char fpkVer, unsigned char* pinpadData,
                                 unsigned int pinpadDataSize);

// The key command sequence of CUlvexSocketIns::Ulvex_RsaSign_varno with the confirmation step given.
// 0; failures throw Ulvex::CHVRException with the status code.
int RsaSignVarno(CUlvexSocketIns& conn, _S_DEV_CONFIG* config, _S_DEV_SIGN_HASH* hash, ButtonSignFn confirm);

// The exported bank signature: the display list is found, the text before it hashed here, and the
// key finishes the hash, shows the list and signs after its button. A status code; the commands'
// exceptions pass to the caller.
extern "C" uint32_t UlvexT_RsaSign_varno(int slot, _S_DEV_SIGN_PARAM* request);
