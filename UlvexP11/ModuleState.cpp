// The module-wide state. It is made on first use, after every static object of the libraries below
// it, so that its teardown (reverse order: session table, unload hook) still finds them alive.
#include "CCK_Session_List.h"
#include "P11Module.h"
#include "TokenCalls.h"

QBX::CTraceCategory g_P11Trace = QBX::kTraceP11;
uint8_t g_Initialized = 0;

void P11_unload() {
    P11_ENTRY("P11_unload");
    TOKEN_CALL(P11_TOKEN_ContextFinal);
}

namespace {
struct UnloadHook {
    ~UnloadHook() { P11_unload(); }
};
struct ModuleWide {
    UnloadHook unloadHook;
    CCK_Session_List sessions;
};
}  // namespace

CCK_Session_List& P11_SessionList() {
    static ModuleWide state;
    return state.sessions;
}
