// The transfer text of the signing object's bank signature: the plain text, the display text and
// an optional file block, in the binary or the text item encoding.
#pragma once
#include <cstdint>
#include <string>

namespace Ulx {
// One text item: the 2-character tag, the value's length as 10 zero-padded decimal digits, the
// value. False (out unchanged) when the tag is not 2 characters or the length needs more digits.
bool QELB_TLVConstruct(const std::string& tag, const std::string& value, std::string& out);
}  // namespace Ulx

// The file block: a 32-character head of "0" with three right-aligned decimal numbers ending at
// characters 16, 24 and 32 (name length + Base64 length + 16, name length + Base64 length + 8,
// name length), the name, the Base64. False when a number does not fit its field.
bool BuildFileBlock(const std::string& name, const std::string& base64, std::string& out);

// binary: item 0x11 holding 0x21 plain, 0x23 file block, 0x22 display, each [tag][8-byte
// big-endian length][value]; else the text items "11" holding "21" plain, "22" display, "23" file
// block. False when an item is too long for its length field.
bool BuildTransData(bool binary, const std::string& plain, const std::string& display,
                    const std::string& fileBlock, std::string& out);
