// The plug-in's process-wide state: the browser's function table, the one signing interface that
// every script call of the process uses, the last instance seen and the scriptable class.
#pragma once
#include "GMUsbKeyCommonEx.h"
#include "NpTypes.h"

// Kept by NP_Initialize; null before it and after NP_Shutdown.
extern NPNetscapeFuncs* g_browser;
// Constructed when the bundle is loaded (it loads the PKCS#11 module), destroyed at process exit.
extern CGMUsbKeyCommonEx m_GMToken_VARNO;
// The instance of the latest plug-in call; never dereferenced.
extern NPP g_lastInstance;

// One instance's own state (its pdata): its scriptable object, none when its document is not
// served.
struct PluginInstance {
    NPObject* scriptable = nullptr;
};

// The class of the scriptable objects: has_method, invoke and a default invoke; no properties, and
// the browser's own allocation.
extern NPClass scriptablePluginClass;
bool plugin_has_method(NPObject* object, NPIdentifier name);
bool plugin_invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result);
