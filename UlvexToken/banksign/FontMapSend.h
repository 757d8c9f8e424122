// The glyph transfer: serving a glyph request of the key from the font image and signed codes.
#pragma once
#include "KeyLink.h"

constexpr unsigned int FONTMAP_FAIL = 0xE011FFFF;
constexpr unsigned int FONTMAP_KEY_LOST = 0xA0120008;  // an exchange got the monitor's error: the key is gone
constexpr unsigned int FONTMAP_MAX_COMMAND = 2048;  // one monitor exchange

// Serves one glyph request (capacity, then two-byte character codes: GBK, or UTF-16BE when isUtf8).
// Characters of the font's ranges go as glyph records; the others as codes signed with the
// host-authentication key pair named by the low four bits of fpkVer, which needs bit 0x10. 0 when
// the key's last answer was 9001, FONTMAP_KEY_LOST when an exchange failed in the monitor (the key
// or the connection is gone), else FONTMAP_FAIL. Capacities that give no whole character per
// command, or commands longer than one exchange, are refused.
unsigned int SendFontMap(CKeyLink& link, unsigned char fpkVer, signed char isUtf8, const unsigned char* request,
                         unsigned int requestLength, const unsigned char* image, unsigned int imageLength);

// SendFontMap on a connection object around the caller's open socket (the signature dialog's poll).
unsigned int X_SendFontMap(unsigned int socket, unsigned char fpkVer, signed char isUtf8, unsigned char* request,
                           unsigned int requestLength, unsigned char* image, unsigned int imageLength);
