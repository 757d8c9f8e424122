// Run-time binding of the PIN pad library: loaded by its path in the install folder.
#pragma once
#include <string>

#include "PadParam.h"

class CUlvexPinpad {
public:
    CUlvexPinpad();   // loads the library; entries stay null when it or a name is missing
    ~CUlvexPinpad();  // unloads it
    CUlvexPinpad(const CUlvexPinpad&) = delete;
    CUlvexPinpad& operator=(const CUlvexPinpad&) = delete;

    // The PIN pad library's path: <install folder>/libJ6Pinpad_VARNO.so.
    static std::string Path();

    void* m_handle;
    void* m_Pinpad_Indicator;
    Pinpad_CreateKeyEx_t m_Pinpad_CreateKeyEx;
    void* m_Pinpad_VerifyData;
    void* m_Pinpad_Param;
    tagPADPARAM m_param;
};
