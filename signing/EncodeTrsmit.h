// The text conversion of the sign paths: the caller's UTF-8 into the key's text encoding.
#pragma once
#include <cstddef>

// encoding 1: UTF-8 as given; 0: GB18030. *converted is a new array (delete[]) holding the bytes
// and a NUL after them. Null (and length 0) for any other encoding and for text that is not
// valid UTF-8 (overlong forms, surrogates and values above U+10FFFF are not).
void EncodeTrsmit(unsigned encoding, const char* text, size_t length, unsigned char** converted,
                  size_t* convertedLength);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const unsigned char* s, size_t length);
