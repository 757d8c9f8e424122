// A host that plays the browser for the plug-in: it finds the installed bundle through its property
// list, loads it with dlopen, hands it a function table of its own and drives instances and their
// scriptable objects as a page's script would. It keeps books on everything it hands out or takes
// back (allocations, objects and their reference counts), so that a leak, a double free or a use
// of a released object shows in errors() and live counts instead of passing unnoticed.
// One host per process: the browser functions have no context argument.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "NpTypes.h"

namespace nphost {

// A script argument: a string, or a script number (Int32).
struct Arg {
    bool isString = true;
    std::string text;
    int32_t number = 0;
    Arg(const char* s) : text(s) {}
    Arg(std::string s) : text(std::move(s)) {}
    static Arg Number(int32_t n) {
        Arg a("");
        a.isString = false;
        a.number = n;
        return a;
    }
};

// What one invoke gave back.
struct Result {
    bool ok = false;                       // the invoke's return value (false: a script error)
    NPVariantType type = NPVariantType_Void;
    std::string text;                      // a String result, taken over and freed
    int32_t code = 0;                      // an Int32 result
};

// A page showing the plug-in: its instance and the window the host serves for it.
struct Page;

class NpHost {
public:
    // The bundle folder ("…/varno_safari_HVR.plugin"); the MIME type the page embeds.
    NpHost(const std::string& bundle, const std::string& mimeType);
    ~NpHost();  // NP_Shutdown
    NpHost(const NpHost&) = delete;
    NpHost& operator=(const NpHost&) = delete;

    static NpHost& current();

    // NP_Initialize's and NP_GetEntryPoints' results, and the table the plug-in filled.
    NPError initResult() const { return m_initResult; }
    NPError entryResult() const { return m_entryResult; }
    const NPPluginFuncs& plugin() const { return m_plugin; }

    // A new instance for a document at url (NPP_New); null when NPP_New failed.
    NPP open(const std::string& url);
    // NPP_Destroy, then the page's window is let go.
    NPError close(NPP instance);
    // NPP_GetValue for the scriptable object (retained for the caller), or null.
    NPObject* scriptable(NPP instance);
    // The drawing and event models the plug-in set for the instance (0 when not set).
    int32_t drawingModel(NPP instance) const;
    int32_t eventModel(NPP instance) const;

    bool hasMethod(NPObject* object, const std::string& name);
    Result invoke(NPObject* object, const std::string& name, const std::vector<Arg>& args);
    void release(NPObject* object);

    // The books.
    size_t liveAllocations() const { return m_live.size(); }
    size_t liveObjects() const { return m_objects.size(); }
    uint32_t referenceCount(NPObject* object) const;
    bool isLive(NPObject* object) const { return m_objects.count(object) != 0; }
    // Sizes of the allocations the plug-in asked for since the last clearAllocationLog().
    const std::vector<uint32_t>& allocationLog() const { return m_allocationLog; }
    void clearAllocationLog() { m_allocationLog.clear(); }
    // String results taken over, identifier texts handed out and freed again.
    size_t stringResults() const { return m_stringResults; }
    size_t identifierTexts() const { return m_identifierTexts; }
    size_t identifierTextsFreed() const { return m_identifierTextsFreed; }
    // Every breach of the rules the host saw ("double free of …"); empty when all went right.
    const std::vector<std::string>& errors() const { return m_errors; }

    // The browser's functions.
    static void* MemAlloc(uint32_t size);
    static void MemFree(void* p);
    static NPError GetValue(NPP instance, NPNVariable variable, void* value);
    static NPError SetValue(NPP instance, NPPVariable variable, void* value);
    static NPIdentifier GetStringIdentifier(const char* name);
    static char* UTF8FromIdentifier(NPIdentifier id);
    static NPObject* CreateObject(NPP npp, NPClass* aClass);
    static NPObject* RetainObject(NPObject* object);
    static void ReleaseObject(NPObject* object);
    static bool GetProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result);
    static void ReleaseVariantValue(NPVariant* variant);

    void error(const std::string& what) { m_errors.push_back(what); }
    Page* pageOf(NPP instance) const;

private:
    void* m_library = nullptr;
    NPNetscapeFuncs m_browser{};
    NPPluginFuncs m_plugin{};
    NPError m_initResult = -1, m_entryResult = -1;
    std::string m_mimeType;

    std::map<void*, uint32_t> m_live;    // allocations handed out
    std::set<void*> m_freed;             // kept, never reused, so that a second free is seen
    std::vector<uint32_t> m_allocationLog;
    std::map<NPObject*, bool> m_objects; // live objects
    std::set<NPObject*> m_deadObjects;
    std::set<void*> m_identifierTextPointers;
    std::map<std::string, std::unique_ptr<std::string>> m_identifiers;
    std::vector<std::unique_ptr<Page>> m_pages;
    size_t m_stringResults = 0, m_identifierTexts = 0, m_identifierTextsFreed = 0;
    std::vector<std::string> m_errors;
};

}  // namespace nphost
