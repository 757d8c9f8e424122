// Character conversion with iconv between the key's encodings ("UTF-16BE" and "GBK").
#pragma once

// Converts length bytes of in from the encoding named by from to the one named by to, into out
// (capacity bytes; at most twice the input length is used). 1 when every byte converted, 0 when
// the conversion cannot be opened or fails (a message goes to standard error).
int code_convert(const char* from, const char* to, const char* in, int length, char* out, int capacity);

// One character of two bytes in each encoding: true only when the conversion gives exactly two bytes.
bool ConvertChar2(const char* from, const char* to, const unsigned char* in, unsigned char* out);
