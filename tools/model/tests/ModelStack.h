// The ground of the model's end-to-end tests: one test stack for the program, and the helpers
// that shape a key's containers through the installed PKCS#11 module, as another program would.
#pragma once
// The stack's header before Qt's, whose keywords it would otherwise meet.
#include "Provision.h"
#include "Stack.h"

#include <string>
#include <vector>

#include "ModuleOwner.h"
#include "P11Inter.h"

namespace toolse2e {

// The program's stack, started before the first test and stopped after the last.
ulvex::test::Stack& stack();

using toolstest::Name;
using toolstest::Owner;

// The container's signing certificate: the client's status, and its DER into der when given.
CK_RV SigningCert(CP11Inter& p11, const std::string& container, std::vector<unsigned char>* der = nullptr);

// The test CA's certificate issued the DER certificate: parsed and verified with OpenSSL.
bool IssuedByTestCa(const std::vector<unsigned char>& der, const std::string& caPem);

}  // namespace toolse2e
