// g_FunctionList: the module's function list, version {1, 0} and the 71 entries in order.
#include "P11Module.h"

extern "C" {
__attribute__((visibility("default"))) CK_FUNCTION_LIST_EX g_FunctionList = {
    {1, 0},
#define CK_LIST_ENTRY(name, args) name,
    CK_ENTRY_TYPES(CK_LIST_ENTRY)
#undef CK_LIST_ENTRY
};
}
