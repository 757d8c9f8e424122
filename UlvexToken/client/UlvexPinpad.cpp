/*
 * Loads the PIN pad library from the install directory on construction, resolves its entry points
 * and keeps it loaded until destruction.
 */
#include "token/UlvexPinpad.h"

#include <cstring>
#include <dlfcn.h>

#include <openssl/crypto.h>

#include "platform/Paths.h"

std::string CUlvexPinpad::Path() { return ulvex::paths::installDir() + "/libJ6Pinpad_VARNO.so"; }

CUlvexPinpad::CUlvexPinpad()
    : m_handle(nullptr),
      m_Pinpad_Indicator(nullptr),
      m_Pinpad_CreateKeyEx(nullptr),
      m_Pinpad_VerifyData(nullptr),
      m_Pinpad_Param(nullptr) {
    std::memset(&m_param, 0, sizeof m_param);
    m_param.size = sizeof m_param;
    m_param.version = 0x0701;
    m_param.field14 = 500;
    m_handle = dlopen(Path().c_str(), RTLD_LAZY | RTLD_LOCAL);
    // All entry pointers stay null in this case, and a symbol that is not found leaves its own
    // pointer null.
    if (!m_handle) return;
    m_Pinpad_Indicator = dlsym(m_handle, "Pinpad_Indicator");
    m_Pinpad_CreateKeyEx = reinterpret_cast<Pinpad_CreateKeyEx_t>(dlsym(m_handle, "Pinpad_CreateKeyEx"));
    m_Pinpad_VerifyData = dlsym(m_handle, "Pinpad_VerifyData");
    m_Pinpad_Param = dlsym(m_handle, "Pinpad_Param");
}

CUlvexPinpad::~CUlvexPinpad() {
    // Unlike a plain memset just before the object dies, this wipe is not optimised away.
    OPENSSL_cleanse(&m_param, sizeof m_param);
    if (m_handle) dlclose(m_handle);
}
