// A logged-in session of the installed PKCS#11 module, as another program on the machine holds
// one: shared by the tools' end-to-end tests.
#pragma once
#include <cstdint>
#include <string>

#include "P11Inter.h"

namespace toolstest {

// A session of the installed module on a key, logged in with the user PIN for as long as it
// lives (the key is logged out again at its end).
class Owner {
public:
    explicit Owner(uint32_t slot, const char* pin = "12345678");
    ~Owner();
    CP11Inter& p11() { return m_p11; }

private:
    CP11Inter m_p11;
};

// A container name as the module's client takes it (the text must outlive the result).
tag_H_DATA Name(const std::string& container);

}  // namespace toolstest
