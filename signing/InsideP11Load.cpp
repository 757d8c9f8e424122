#include "InsideP11Load.h"

#include <dlfcn.h>

namespace {
// The process's one loader; its destructor closes the module at exit.
CInsideP11Load s_p11Load;
}  // namespace

CK_FUNCTION_LIST_EX* CInsideP11Load::Init(const char* path) {
    if (s_p11Load.m_list) return s_p11Load.m_list;
    if (!path) return nullptr;
    // Kept mapped after the close at exit, so that what it still holds is attributed to it.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NODELETE);
    if (!handle) return nullptr;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST_EX* list = nullptr;
    if (!get || get(&list) != CKR_OK || !list) {
        dlclose(handle);
        return nullptr;
    }
    list->C_Initialize(nullptr);
    s_p11Load.m_handle = handle;
    s_p11Load.m_list = list;
    return list;
}

CK_FUNCTION_LIST_EX* CInsideP11Load::List() { return s_p11Load.m_list; }

CInsideP11Load::~CInsideP11Load() {
    m_list = nullptr;
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}
