// Makes arbitrary bytes safe to store as a property-list string: valid UTF-8 holding only
// characters that XML 1.0 allows, so that no stored text can make the file unreadable.
#pragma once
#include <string>

namespace j6lang {

// Invalid UTF-8 sequences, NUL and the other characters XML 1.0 forbids (controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) each become U+FFFD. Valid text is kept
// byte for byte.
std::string plistSafeText(const std::string& text);

}  // namespace j6lang
