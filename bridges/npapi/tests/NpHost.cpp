/*
 * Plays the browser for one plug-in bundle: it loads the executable, hands over a function table,
 * opens pages and calls script methods as a page would. The functions in the table are static and
 * reach the host through g_current, so there is one host at a time. Memory and objects handed out
 * are tracked by address, and wrong use is reported through error. What the plug-in frees is held
 * back until the host ends, so a late use or second free is still recognised.
 */
#include "NpHost.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/PropertyList.h"

namespace nphost {

namespace {

// Set once the library is loaded and cleared last in the destructor. The table's functions use it
// without a null test, so they need a living host.
NpHost* g_current = nullptr;

// The host's own script objects: a page's window and its location.
struct HostObject {
    // Must stay the first member: the host casts between NPObject and HostObject pointers. page is
    // not owned.
    NPObject header;
    Page* page;
};

NPObject* AllocateHostObject(NPP, NPClass*) {
    auto* o = static_cast<HostObject*>(std::calloc(1, sizeof(HostObject)));
    return &o->header;
}
void DeallocateHostObject(NPObject* o) { std::free(o); }

// An identifier is the address of a string held in m_identifiers, so its name is read straight
// through the pointer.
std::string NameOf(NPIdentifier id) { return id ? *static_cast<std::string*>(id) : std::string(); }

// Declared ahead because the class tables below need them, while their bodies need the full Page,
// defined later.
bool WindowGetProperty(NPObject* o, NPIdentifier name, NPVariant* result);
bool LocationGetProperty(NPObject* o, NPIdentifier name, NPVariant* result);

// Only allocation, deallocation and property reading are filled in. The method entries are null,
// so hasMethod and invoke must not be used on these objects.
NPClass windowClass = {NP_CLASS_STRUCT_VERSION, AllocateHostObject, DeallocateHostObject, nullptr, nullptr, nullptr,
                       nullptr, nullptr, WindowGetProperty, nullptr, nullptr, nullptr, nullptr};
NPClass locationClass = {NP_CLASS_STRUCT_VERSION, AllocateHostObject, DeallocateHostObject, nullptr, nullptr, nullptr,
                         nullptr, nullptr, LocationGetProperty, nullptr, nullptr, nullptr, nullptr};

}  // namespace

struct Page {
    // The address of this member is the instance the plug-in knows, so a Page must not move;
    // m_pages therefore holds pages by pointer.
    NPP_t npp{};
    std::string url;
    NPObject* window = nullptr;
    NPObject* location = nullptr;
    int32_t drawingModel = 0, eventModel = 0;
};

namespace {

bool WindowGetProperty(NPObject* o, NPIdentifier name, NPVariant* result) {
    if (NameOf(name) != "location") return false;
    Page* page = reinterpret_cast<HostObject*>(o)->page;
    result->type = NPVariantType_Object;
    // Retained because the receiver releases the value with ReleaseVariantValue; without it each
    // read would use up the page's own reference.
    result->value.objectValue = NpHost::RetainObject(page->location);
    return true;
}

bool LocationGetProperty(NPObject* o, NPIdentifier name, NPVariant* result) {
    if (NameOf(name) != "href") return false;
    const std::string& url = reinterpret_cast<HostObject*>(o)->page->url;
    // Comes from MemAlloc because the receiver gives it back through MemFree, which reports
    // foreign memory. The extra byte holds the NUL, which UTF8Length leaves out.
    char* text = static_cast<char*>(NpHost::MemAlloc(static_cast<uint32_t>(url.size()) + 1));
    std::memcpy(text, url.c_str(), url.size() + 1);
    result->type = NPVariantType_String;
    result->value.stringValue.UTF8Characters = text;
    result->value.stringValue.UTF8Length = static_cast<uint32_t>(url.size());
    return true;
}

}  // namespace

NpHost::NpHost(const std::string& bundle, const std::string& mimeType) : m_mimeType(mimeType) {
    if (g_current) throw std::logic_error("one host per process");
    // As a browser finds a plug-in: the bundle's property list names its executable and types.
    std::string error;
    const auto info = ulvex::plist::readDict(bundle + "/Contents/Info.plist", &error);
    if (!info) throw std::runtime_error("no Info.plist: " + error);
    const auto executable = info->find("CFBundleExecutable");
    const auto types = info->find("WebPluginMIMETypes");
    if (executable == info->end() || !executable->second.asString() || types == info->end() ||
        !types->second.asDict() || !types->second.asDict()->count(mimeType))
        throw std::runtime_error("the bundle does not declare " + mimeType);
    const std::string path = bundle + "/Contents/MacOS/" + *executable->second.asString();
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call. The bundle's
    // global objects are constructed during this call, before g_current is set, so they cannot use
    // the host's functions.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    g_current = this;

    // The full size passes the check in NP_Initialize. The plug-in keeps the table's address, so
    // m_browser must outlive its use up to NP_Shutdown.
    m_browser.size = sizeof m_browser;
    m_browser.version = 27;
    m_browser.memalloc = MemAlloc;
    m_browser.memfree = MemFree;
    m_browser.getvalue = GetValue;
    m_browser.setvalue = SetValue;
    m_browser.getstringidentifier = GetStringIdentifier;
    m_browser.utf8fromidentifier = UTF8FromIdentifier;
    m_browser.createobject = CreateObject;
    m_browser.retainobject = RetainObject;
    m_browser.releaseobject = ReleaseObject;
    m_browser.getproperty = GetProperty;
    m_browser.releasevariantvalue = ReleaseVariantValue;

    auto init = reinterpret_cast<NPError (*)(NPNetscapeFuncs*)>(dlsym(m_library, "NP_Initialize"));
    auto entries = reinterpret_cast<NPError (*)(NPPluginFuncs*)>(dlsym(m_library, "NP_GetEntryPoints"));
    if (!init || !entries || !dlsym(m_library, "NP_Shutdown")) throw std::runtime_error("entry points missing");
    // Both results are stored rather than thrown, so a refusal by the plug-in does not stop the
    // construction.
    m_initResult = init(&m_browser);
    m_plugin.size = sizeof m_plugin;
    m_entryResult = entries(&m_plugin);
}

// Pages are closed first, while the plug-in is still initialised and can release its objects.
// Memory held back is freed after the shutdown, and g_current goes last because closing relies on
// it.
NpHost::~NpHost() {
    while (!m_pages.empty()) close(&m_pages.back()->npp);
    if (auto shutdown = reinterpret_cast<NPError (*)()>(dlsym(m_library, "NP_Shutdown"))) shutdown();
    dlclose(m_library);  // the bundle stays loaded (nodelete): its thread may still run
    // Reads the class of each object, which for the plug-in's objects lies in the bundle, so this
    // needs the bundle to be still mapped. A class without a deallocate function had its object
    // made by calloc in CreateObject, hence free.
    for (NPObject* o : m_deadObjects) {
        if (o->_class->deallocate) o->_class->deallocate(o);
        else std::free(o);
    }
    // A pointer is in one of the two sets at most, as MemFree moves it from m_live to m_freed, so
    // nothing is freed twice here.
    for (void* p : m_freed) std::free(p);
    for (auto& [p, size] : m_live) std::free(p);
    g_current = nullptr;
}

NpHost& NpHost::current() { return *g_current; }

// Compares addresses only and does not read through instance, so a closed or null instance simply
// gives null.
Page* NpHost::pageOf(NPP instance) const {
    for (const auto& p : m_pages)
        if (&p->npp == instance) return p.get();
    return nullptr;
}

NPP NpHost::open(const std::string& url) {
    auto page = std::make_unique<Page>();
    page->url = url;
    page->window = CreateObject(&page->npp, &windowClass);
    page->location = CreateObject(&page->npp, &locationClass);
    // Set after creation, since the allocate function is not told which page the object belongs
    // to.
    reinterpret_cast<HostObject*>(page->window)->page = page.get();
    reinterpret_cast<HostObject*>(page->location)->page = page.get();
    Page* raw = page.get();
    // The page must be listed before newp runs: NPP_New asks at once for the window and the
    // models, and those calls find the page through pageOf.
    m_pages.push_back(std::move(page));
    char mime[64];
    // newp takes a modifiable text, so it gets a copy, cut to 63 characters if the type is longer.
    std::snprintf(mime, sizeof mime, "%s", m_mimeType.c_str());
    if (m_plugin.newp(mime, &raw->npp, 1, 0, nullptr, nullptr, nullptr) != NPERR_NO_ERROR) {
        // Closing also calls the plug-in's destroy after a failed newp, which copes with an
        // instance whose pdata is still null.
        close(&raw->npp);
        return nullptr;
    }
    return &raw->npp;
}

// The plug-in's destroy runs while the page is still listed, so its calls back to the host can
// find it. The page's own objects are released next, and erasing the entry deletes the Page, after
// which page must not be used.
NPError NpHost::close(NPP instance) {
    Page* page = pageOf(instance);
    if (!page) return NPERR_INVALID_INSTANCE_ERROR;
    NPSavedData* saved = nullptr;
    const NPError r = m_plugin.destroy(instance, &saved);
    ReleaseObject(page->window);
    ReleaseObject(page->location);
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
        if (it->get() == page) {
            m_pages.erase(it);
            break;
        }
    return r;
}

// The object comes with a reference for the caller, to be given back with release. Null means that
// the plug-in offers none, as for a document it does not serve.
NPObject* NpHost::scriptable(NPP instance) {
    NPObject* object = nullptr;
    if (m_plugin.getvalue(instance, NPPVpluginScriptableNPObject, &object) != NPERR_NO_ERROR) return nullptr;
    if (object && !isLive(object)) error("NPP_GetValue gave an object that is not live");
    return object;
}

// Zero stands for a page that is not open as well as for a model never set.
int32_t NpHost::drawingModel(NPP instance) const {
    const Page* p = pageOf(instance);
    return p ? p->drawingModel : 0;
}
int32_t NpHost::eventModel(NPP instance) const {
    const Page* p = pageOf(instance);
    return p ? p->eventModel : 0;
}

bool NpHost::hasMethod(NPObject* object, const std::string& name) {
    return object->_class->hasMethod(object, GetStringIdentifier(name.c_str()));
}

// Arguments borrow the buffers of args for the length of the call. They are not released
// afterwards: they do not come from MemAlloc, and MemFree would report them.
Result NpHost::invoke(NPObject* object, const std::string& name, const std::vector<Arg>& args) {
    std::vector<NPVariant> variants(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].isString) {
            variants[i].type = NPVariantType_String;
            variants[i].value.stringValue.UTF8Characters = args[i].text.data();
            variants[i].value.stringValue.UTF8Length = static_cast<uint32_t>(args[i].text.size());
        } else {
            variants[i].type = NPVariantType_Int32;
            variants[i].value.intValue = args[i].number;
        }
    }
    NPVariant result{};
    // Starts as Void, so a method that leaves its result untouched shows as Void in the returned
    // type.
    result.type = NPVariantType_Void;
    Result r;
    r.ok = object->_class->invoke(object, GetStringIdentifier(name.c_str()), variants.data(),
                                  static_cast<uint32_t>(variants.size()), &result);
    r.type = result.type;
    if (result.type == NPVariantType_Int32) r.code = result.value.intValue;
    if (result.type == NPVariantType_String) {
        // Taken over as a browser does: the text must be the plug-in's allocation, freed here.
        const NPString& s = result.value.stringValue;
        // Checked before the release below, which takes the pointer out of m_live; the text is
        // copied before that for the same reason.
        if (!m_live.count(const_cast<char*>(s.UTF8Characters)))
            error(name + ": String result not allocated with NPN_MemAlloc");
        r.text.assign(s.UTF8Characters, s.UTF8Length);
        ++m_stringResults;
    }
    ReleaseVariantValue(&result);
    return r;
}

void NpHost::release(NPObject* object) { ReleaseObject(object); }

// A released object gives 0, whether or not it was ever known to the host.
uint32_t NpHost::referenceCount(NPObject* object) const { return isLive(object) ? object->referenceCount : 0; }

// --- the browser's functions

void* NpHost::MemAlloc(uint32_t size) {
    // malloc(0) may return null, which would look like a failure, so one byte is taken. The log
    // still records the size asked for, which shows how much room the plug-in requested.
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    g_current->m_live[p] = size;
    g_current->m_allocationLog.push_back(size);
    return p;
}

void NpHost::MemFree(void* p) {
    if (!p) return;
    NpHost& h = *g_current;
    // Tested before m_live: a pointer freed earlier is missing there too and would be reported as
    // foreign memory instead of a double free.
    if (h.m_freed.count(p)) return h.error("double free");
    if (!h.m_live.erase(p)) return h.error("free of memory the host did not allocate");
    // Counted apart from other memory, so that comparing with m_identifierTexts shows whether each
    // identifier text handed out came back.
    if (h.m_identifierTextPointers.erase(p)) ++h.m_identifierTextsFreed;
    h.m_freed.insert(p);  // kept until the host ends, so the address is never handed out again
}

NPError NpHost::GetValue(NPP instance, NPNVariable variable, void* value) {
    NpHost& h = *g_current;
    Page* page = h.pageOf(instance);
    if (!page || !value) return NPERR_INVALID_PARAM;
    switch (variable) {
        case NPNVsupportsCoreGraphicsBool:
        case NPNVsupportsCocoaBool:
            *static_cast<NPBool*>(value) = 1;
            return NPERR_NO_ERROR;
        // The window goes out with an added reference, which the plug-in must release.
        case NPNVWindowNPObject:
            *static_cast<NPObject**>(value) = RetainObject(page->window);
            return NPERR_NO_ERROR;
    }
    return NPERR_GENERIC_ERROR;
}

NPError NpHost::SetValue(NPP instance, NPPVariable variable, void* value) {
    Page* page = g_current->pageOf(instance);
    if (!page) return NPERR_INVALID_PARAM;
    // The model number is in the pointer's own bits, so it is cast back and not read through.
    const auto v = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
    if (variable == NPPVpluginDrawingModel) page->drawingModel = v;
    else if (variable == NPPVpluginEventModel) page->eventModel = v;
    else return NPERR_GENERIC_ERROR;
    return NPERR_NO_ERROR;
}

// The same name gives the same pointer for as long as the host lives, so identifiers can be
// compared by address. The string sits behind a unique_ptr, so its address holds while the map
// grows. Null is treated as the empty name.
NPIdentifier NpHost::GetStringIdentifier(const char* name) {
    auto& slot = g_current->m_identifiers[name ? name : ""];
    if (!slot) slot = std::make_unique<std::string>(name ? name : "");
    return slot.get();
}

// Each call gives a new copy that the plug-in must free, while the identifier itself stays with
// the host.
char* NpHost::UTF8FromIdentifier(NPIdentifier id) {
    if (!id) return nullptr;
    const std::string& name = *static_cast<std::string*>(id);
    char* text = static_cast<char*>(MemAlloc(static_cast<uint32_t>(name.size()) + 1));
    std::memcpy(text, name.c_str(), name.size() + 1);
    g_current->m_identifierTextPointers.insert(text);
    ++g_current->m_identifierTexts;
    return text;
}

NPObject* NpHost::CreateObject(NPP, NPClass* aClass) {
    NPObject* o = aClass->allocate ? aClass->allocate(nullptr, aClass)
                                   : static_cast<NPObject*>(std::calloc(1, sizeof(NPObject)));
    if (!o) return nullptr;
    o->_class = aClass;
    // The first reference belongs to whoever asked for the object. The class is set above because
    // the allocators leave it null.
    o->referenceCount = 1;
    g_current->m_objects[o] = true;
    return o;
}

NPObject* NpHost::RetainObject(NPObject* o) {
    if (!o) return o;
    if (!g_current->isLive(o)) {
        g_current->error("retain of a released object");
        return o;
    }
    ++o->referenceCount;
    return o;
}

// The object dies when its count reaches 0. A scriptable object starts at 1, goes to 2 when a page
// fetches it, back to 1 in NPP_Destroy and to 0 when the page lets go; a further release is
// reported.
void NpHost::ReleaseObject(NPObject* o) {
    if (!o) return;
    NpHost& h = *g_current;
    if (!h.isLive(o)) return h.error("release of a released object");
    if (--o->referenceCount) return;
    // Kept until the host ends, so that a later use of it is seen rather than hitting another object.
    h.m_objects.erase(o);
    h.m_deadObjects.insert(o);
}

bool NpHost::GetProperty(NPP, NPObject* o, NPIdentifier name, NPVariant* result) {
    if (!o || !g_current->isLive(o)) {
        g_current->error("property of a released object");
        return false;
    }
    // A class without a getProperty function answers false, the same as for an unknown name.
    return o->_class->getProperty && o->_class->getProperty(o, name, result);
}

void NpHost::ReleaseVariantValue(NPVariant* v) {
    if (v->type == NPVariantType_String) MemFree(const_cast<char*>(v->value.stringValue.UTF8Characters));
    if (v->type == NPVariantType_Object) ReleaseObject(v->value.objectValue);
    // Set to Void so that releasing the same variant again does nothing. Numbers own nothing and
    // are merely reset.
    v->type = NPVariantType_Void;
}

}  // namespace nphost
