// CInsideP11Load: the PKCS#11 module, loaded once per process by its installed path.
#pragma once
#include "p11/Cryptoki.h"

class CInsideP11Load {
public:
    // The module's function list: loads the module, binds C_GetFunctionList and calls
    // C_Initialize(NULL) on the first call; later calls (with any path) return the first list.
    // Null when the file or the symbol is missing; no handle is kept then.
    static CK_FUNCTION_LIST_EX* Init(const char* path);
    // The list once loaded, else null; never loads.
    static CK_FUNCTION_LIST_EX* List();

    // Closes the module at process exit; C_Finalize is never called, since other users of the
    // module in this process (a tools app, a plug-in host) may still hold its sessions.
    ~CInsideP11Load();

private:
    CK_FUNCTION_LIST_EX* m_list = nullptr;
    void* m_handle = nullptr;
};
