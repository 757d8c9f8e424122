// The signing interface's error codes (GMUSBKEY_ERROR) and the token-status table.
#pragma once
#include <cstdint>
#include <string>

enum GMUSBKEY_ERROR : long {
    GM_OK = 0,
    GM_E_CANCELED = -100,
    GM_E_NOKEY = -102,
    GM_E_MANYKEYS = -104,
    GM_E_TIMEOUT = -105,
    GM_E_PARAM = -106,
    GM_E_PIN_WRONG = -200,  // - tries left (-201 to -214)
    GM_E_LOCKED = -221,
    GM_E_OTHER = -300,      // also: a result that does not fit its buffer
    GM_E_READ = -302,
    GM_E_EXPORTPUBKEY = -351,
    GM_E_WRITEOBJECTS = -352,
    GM_E_CERTAGAIN = -353,
    GM_E_NOROOM = -400,
    GM_E_GENKEY = -403,
    GM_E_PKCS10 = -404,
    GM_E_NOCERT = -405,
    GM_E_PARSEP7 = -407,
    GM_E_WRITECERT = -408,
    GM_E_PKCS7 = -409,
    // Codes that have their message but no operation of the library returns.
    GM_E_NOFILE = -101,
    GM_E_NOKEY2 = -103,
    GM_E_NOTFIREFOX = -333,
    GM_E_NORANDOM = -359,
    GM_E_OPENFILE = -360,
    GM_E_MANYREQUESTS = -361,
    GM_E_VERIFY = -410,
    GM_E_UNSUPPORTED = -411,
    GM_E_NOTFORMATTED = -412,
};

// Token-library status to interface code: 0x8010002E -102, 0xE0110001 -106, 0xE0110002 -302,
// 0xE011000F -105, 0xE0110010 -221, 0xE0110011..15 -201..-205, 0xFFFFFF9C -100, else -300.
long X_ToKenErrToQELB(uint32_t status);

// The English message of an interface code, as GetLastErrDesc writes it (its text kept exactly as
// hosts have always received it, misspellings included); "Other error." for any code not in the table.
std::string GMUsbKeyErrorMessage(long code);
