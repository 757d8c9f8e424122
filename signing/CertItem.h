// The Base64 of one certificate item a bank's page hands to GMWritePKCS7: a PEM certificate, a
// SignedData or a bare certificate, armoured or not, in one line or in lines.
#pragma once
#include <cstddef>
#include <string>

// The Base64 between the PEM lines (to the end when the closing line is missing), else the whole
// item, with a line feed after every full 64 characters unless it is already broken there.
std::string CertItemBase64(const char* text, size_t length);
