// The bundle's exports and the plug-in functions the browser calls through its table.
#include <cstdint>
#include <new>
#include <string>

#include "DocumentOrigin.h"
#include "PluginGlobals.h"
#include "PluginTrace.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them in the dynamic
// symbol table, so a browser can find them by name with dlsym.
#define NP_EXPORT extern "C" __attribute__((visibility("default")))

NPNetscapeFuncs* g_browser = nullptr;
CGMUsbKeyCommonEx m_GMToken_VARNO;
NPP g_lastInstance = nullptr;

namespace {

// The href of the instance's document (window.location.href); "" when the browser tells none.
std::string DocumentUrl(NPP instance) {
    // The browser hands over the window with a reference of its own for the caller, so each path
    // past this point must release it.
    NPObject* window = nullptr;
    if (g_browser->getvalue(instance, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) return "";
    NPVariant location{};
    const bool gotLocation =
        g_browser->getproperty(instance, window, g_browser->getstringidentifier("location"), &location);
    // Released before the lookup's outcome is looked at, so success and failure both give the
    // window back; location holds a separate reference.
    g_browser->releaseobject(window);
    if (!gotLocation) return "";
    std::string url;
    if (location.type == NPVariantType_Object && location.value.objectValue) {
        NPVariant href{};
        if (g_browser->getproperty(instance, location.value.objectValue, g_browser->getstringidentifier("href"),
                                   &href)) {
            // The text goes by its length, as an NPString need not end in NUL. It is copied before
            // releasevariantvalue frees the browser's buffer; an href that is not a string leaves
            // url empty.
            if (href.type == NPVariantType_String && href.value.stringValue.UTF8Characters)
                url.assign(href.value.stringValue.UTF8Characters, href.value.stringValue.UTF8Length);
            g_browser->releasevariantvalue(&href);
        }
    }
    g_browser->releasevariantvalue(&location);
    return url;
}

// A browser that does not know the variable answers with an error, which counts as "not
// supported", as does a successful answer of 0.
bool BrowserSupports(NPP instance, NPNVariable variable) {
    NPBool supported = 0;
    return g_browser->getvalue(instance, variable, &supported) == NPERR_NO_ERROR && supported;
}

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
    QBX_TRACE(g_PluginTrace, 5, "NPP_New\n");
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    if (!g_browser) return NPERR_GENERIC_ERROR;
    g_lastInstance = instance;
    // With nothrow a failed allocation is a null that becomes an error code, rather than an
    // exception in the browser's C caller.
    auto* self = new (std::nothrow) PluginInstance;
    if (!self) return NPERR_OUT_OF_MEMORY_ERROR;
    // NPP_GetValue and NPP_Destroy find the object through pdata. It is set before the calls back
    // into the browser below, so the instance already owns its state by then.
    instance->pdata = self;
    // Each instance has its own object, so that destroying one page's instance leaves the others'
    // objects alive; a document from an origin off the allow-list gets none.
    const std::string url = DocumentUrl(instance);
    // A refused document is not an error: NPP_New still succeeds, scriptable stays null and
    // NPP_GetValue then fails for that instance. When the URL could not be read, the check gets
    // the empty text.
    if (npplugin::OriginAllowed(url))
        self->scriptable = g_browser->createobject(instance, &scriptablePluginClass);
    else
        QBX_TRACE(g_PluginTrace, 3, "document not served: %s\n", url.c_str());
    // The model is set only after the browser says it supports it. The number itself travels in
    // the pointer argument; it is not the address of a variable.
    if (BrowserSupports(instance, NPNVsupportsCoreGraphicsBool))
        g_browser->setvalue(instance, NPPVpluginDrawingModel, reinterpret_cast<void*>(intptr_t{NPDrawingModelCoreGraphics}));
    if (BrowserSupports(instance, NPNVsupportsCocoaBool))
        g_browser->setvalue(instance, NPPVpluginEventModel, reinterpret_cast<void*>(intptr_t{NPEventModelCocoa}));
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    QBX_TRACE(g_PluginTrace, 5, "NPP_Destroy begin\n");
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    auto* self = static_cast<PluginInstance*>(instance->pdata);
    // This gives up the plug-in's own reference. A script that still holds the object keeps it
    // alive, which works because the object does not point to the PluginInstance deleted next.
    if (self && self->scriptable && g_browser) g_browser->releaseobject(self->scriptable);
    delete self;
    instance->pdata = nullptr;
    // Another page's instance may have been seen since; its pointer must stay, so only a match is
    // cleared.
    if (g_lastInstance == instance) g_lastInstance = nullptr;
    return NPERR_NO_ERROR;
}

// The caller gets a reference of its own, apart from the one NPP_Destroy gives up: createobject
// starts the count at 1 and a first query makes it 2. Variables other than the scriptable object
// are answered with an error.
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    g_lastInstance = instance;
    if (variable != NPPVpluginScriptableNPObject || !instance || !value || !g_browser) return NPERR_GENERIC_ERROR;
    auto* self = static_cast<PluginInstance*>(instance->pdata);
    if (!self || !self->scriptable) return NPERR_GENERIC_ERROR;
    *static_cast<NPObject**>(value) = g_browser->retainobject(self->scriptable);
    return NPERR_NO_ERROR;
}

NPError NPP_SetValue(NPP instance, NPNVariable, void*) {
    g_lastInstance = instance;
    return NPERR_GENERIC_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow*) {
    g_lastInstance = instance;
    return NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t* stype) {
    g_lastInstance = instance;
    // Asks for the stream as a finished file, so that its data is not delivered piece by piece
    // through NPP_Write.
    if (stype) *stype = NP_ASFILEONLY;
    return NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
    g_lastInstance = instance;
    return NPERR_NO_ERROR;
}

void NPP_StreamAsFile(NPP instance, NPStream*, const char*) { g_lastInstance = instance; }

// Zero tells the browser that no bytes can be taken now.
int32_t NPP_WriteReady(NPP instance, NPStream*) {
    g_lastInstance = instance;
    return 0;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t, void*) {
    g_lastInstance = instance;
    return 0;
}

void NPP_Print(NPP instance, NPPrint*) { g_lastInstance = instance; }

// Zero reports the event as not handled.
int16_t NPP_HandleEvent(NPP instance, void*) {
    g_lastInstance = instance;
    return 0;
}

void NPP_URLNotify(NPP instance, const char*, NPReason, void*) { g_lastInstance = instance; }

}  // namespace

// The browser's table must hold every entry the plug-in calls.
NP_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser) {
    QBX_TRACE(g_PluginTrace, 5, "NP_Initialize\n");
    if (!browser || browser->size < sizeof(NPNetscapeFuncs)) return NPERR_INVALID_FUNCTABLE_ERROR;
    // The pointer is kept, not a copy, so the table must stay valid until NP_Shutdown. A table
    // refused above leaves g_browser as it was.
    g_browser = browser;
    return NPERR_NO_ERROR;
}

// Uses nothing that NP_Initialize sets, so the two may be called in either order.
NP_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
    if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
    funcs->version = NP_VERSION_MINOR;
    funcs->size = sizeof(NPPluginFuncs);
    funcs->newp = NPP_New;
    funcs->destroy = NPP_Destroy;
    funcs->setwindow = NPP_SetWindow;
    funcs->newstream = NPP_NewStream;
    funcs->destroystream = NPP_DestroyStream;
    funcs->asfile = NPP_StreamAsFile;
    funcs->writeready = NPP_WriteReady;
    funcs->write = NPP_Write;
    funcs->print = NPP_Print;
    funcs->event = NPP_HandleEvent;
    funcs->urlnotify = NPP_URLNotify;
    funcs->getvalue = NPP_GetValue;
    funcs->setvalue = NPP_SetValue;
    return NPERR_NO_ERROR;
}

NP_EXPORT NPError NP_Shutdown() {
    QBX_TRACE(g_PluginTrace, 5, "NP_Shutdown\n");
    // From here on NPP_New fails and IdentifierText yields null, so script lookups find no method.
    g_browser = nullptr;
    return NPERR_NO_ERROR;
}
