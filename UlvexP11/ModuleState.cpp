// The module-wide state. It is made on first use, after every static object of the libraries below
// it, so that its teardown (reverse order: session table, unload hook) still finds them alive.
#include "CCK_Object_List.h"
#include "CCK_Session_List.h"
#include "P11Module.h"
#include "token/P11Token.h"

QBX::CTraceCategory g_P11Trace = QBX::kTraceP11;
static QBX::CTraceLevelSetting s_p11Level(g_P11Trace, "TRACE_LEVEL_P11");
uint8_t g_Initialized = 0;

void P11_unload() {
    P11_ENTRY("P11_unload");
    P11_TOKEN_ContextFinal();
}

namespace {
struct UnloadHook {
    ~UnloadHook() { P11_unload(); }
};
struct ModuleWide {
    CCK_Object_List objects;
    CK_OBJECT_FINDER finder;
    UnloadHook unloadHook;
    CCK_Session_List sessions;
};
ModuleWide& State() {
    static ModuleWide state;
    return state;
}
}  // namespace

CCK_Session_List& P11_SessionList() { return State().sessions; }
CCK_Object_List& P11_ObjectList() { return State().objects; }
CK_OBJECT_FINDER& P11_ObjectFinder() { return State().finder; }
