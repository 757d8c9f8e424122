// The ground of the model's end-to-end tests: one test stack for the program, and the helpers
// that shape a key's containers through the installed PKCS#11 module, as another program would.
#pragma once
// The stack's header before Qt's, whose keywords it would otherwise meet.
#include "Provision.h"
#include "Stack.h"

#include <string>
#include <vector>

#include "P11Inter.h"

namespace toolse2e {

// The program's stack, started before the first test and stopped after the last.
ulvex::test::Stack& stack();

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

// The container's signing certificate: the client's status, and its DER into der when given.
CK_RV SigningCert(CP11Inter& p11, const std::string& container, std::vector<unsigned char>* der = nullptr);

// The test CA's certificate issued the DER certificate: parsed and verified with OpenSSL.
bool IssuedByTestCa(const std::vector<unsigned char>& der, const std::string& caPem);

}  // namespace toolse2e
