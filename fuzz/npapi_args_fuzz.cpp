// The plug-in's script interface as a page drives it: method names (the twelve and any other),
// argument counts and variants of every type (strings of any bytes and length, with NULs and
// invalid UTF-8, numbers, booleans, null, void, objects), called through the scriptable class the
// browser sees, with no key plugged, so that every call of the signing core fails at its device
// check and an input runs in microseconds. The browser's functions keep books on what they hand
// out: an allocation the plug-in neither frees nor hands back, a free of memory the browser did
// not give, or a result of the wrong shape aborts.
//
// Input: a sequence of calls, each
//   op:u8      low 4 bits: 0..11 the method of that index, 12..15 a name read from the input
//              (len:u8, bytes up to a NUL); 0x10: the name cannot be read (null identifier);
//              0x20: the browser cannot allocate the call's output room
//   count:u8   the argument count (mod 8), then count arguments, each
//   type:u8    low 3 bits: 0 void, 1 null, 2 bool (u8), 3 Int32 (4 bytes), 4 double (8 bytes),
//              5 string (len:u16 little-endian, the bytes; 0x80: null characters, the length kept),
//              6 long string (blocks:u8, fill:u8; blocks x 4099 bytes of fill), 7 object
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EventWaitFor.h"
#include "FuzzInput.h"
#include "FuzzRoot.h"
#include "PluginGlobals.h"

namespace {

const char* const kMethods[] = {"GetPrintNumber", "GetDriverVersion", "GetActiveXVersion", "InitUsbKey",
                                "GetCertInfo",    "GenerateCertRequest", "ImportX509Cert", "Sign",
                                "SignByPubMD5",   "SetCharset",       "SetLanguage",       "GetLastErrCode"};
// Methods whose result is always a code.
const std::set<std::string> kCodeMethods = {"InitUsbKey", "ImportX509Cert", "SetCharset", "SetLanguage",
                                            "GetLastErrCode"};

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "npapi_args_fuzz: %s\n", what);
    std::abort();
}

// The browser's books: every block handed to the plug-in, by address, with its size.
std::map<void*, uint32_t> g_live;
bool g_failRoom = false;

void* Book(uint32_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p) g_live[p] = size;
    return p;
}

void* MemAlloc(uint32_t size) { return g_failRoom ? nullptr : Book(size); }

void MemFree(void* p) {
    if (!p) return;
    if (g_live.erase(p) == 0) Fault("free of memory the browser did not hand out, or a second free");
    std::free(p);
}

// Identifiers are the browser's interned names, kept for one input (the plug-in keeps none);
// their texts are handed out as allocations.
std::set<std::string> g_names;
NPIdentifier GetStringIdentifier(const char* name) {
    return const_cast<std::string*>(&*g_names.insert(name).first);
}

char* UTF8FromIdentifier(NPIdentifier id) {
    const std::string& name = *static_cast<std::string*>(id);
    char* text = static_cast<char*>(Book(static_cast<uint32_t>(name.size() + 1)));
    if (text) std::memcpy(text, name.c_str(), name.size() + 1);
    return text;
}

NPNetscapeFuncs g_browserTable;

// A script object of the page's own, passed as an argument.
NPClass g_pageClass{};
NPObject g_pageObject = {&g_pageClass, 1};

// One argument; its string bytes live in store until the call is over.
NPVariant ReadArgument(FuzzInput& in, std::deque<std::string>& store) {
    NPVariant v{};
    const uint8_t type = in.Byte();
    switch (type & 7) {
        case 0: v.type = NPVariantType_Void; break;
        case 1: v.type = NPVariantType_Null; break;
        case 2:
            v.type = NPVariantType_Bool;
            v.value.boolValue = in.Byte() & 1;
            break;
        case 3: {
            v.type = NPVariantType_Int32;
            const std::string b = in.Bytes(4);
            std::memcpy(&v.value.intValue, b.data(), b.size());
            break;
        }
        case 4: {
            v.type = NPVariantType_Double;
            const std::string b = in.Bytes(8);
            std::memcpy(&v.value.doubleValue, b.data(), b.size());
            break;
        }
        case 5: {
            v.type = NPVariantType_String;
            size_t length = in.Byte();
            length |= size_t{in.Byte()} << 8;
            if (type & 0x80) {
                v.value.stringValue = {nullptr, static_cast<uint32_t>(length)};
                break;
            }
            store.push_back(in.Bytes(length));
            v.value.stringValue = {store.back().data(), static_cast<uint32_t>(store.back().size())};
            break;
        }
        case 6: {
            v.type = NPVariantType_String;
            const size_t blocks = in.Byte();
            store.emplace_back(blocks * 4099, static_cast<char>(in.Byte()));
            v.value.stringValue = {store.back().data(), static_cast<uint32_t>(store.back().size())};
            break;
        }
        default:
            v.type = NPVariantType_Object;
            v.value.objectValue = &g_pageObject;
            break;
    }
    return v;
}

// A text result must be a live block of the browser's holding a NUL-terminated text of the length
// the variant tells.
void CheckText(const NPVariant& result) {
    const auto it = g_live.find(const_cast<char*>(result.value.stringValue.UTF8Characters));
    if (it == g_live.end()) Fault("a text result not allocated by the browser");
    const uint32_t length = result.value.stringValue.UTF8Length;
    if (length >= it->second || std::strlen(static_cast<const char*>(it->first)) != length)
        Fault("a text result whose length is not its text's");
}

// The object the calls are made on: the plug-in's class with the browser's header.
NPObject* Scriptable() {
    static NPObject object = {&scriptablePluginClass, 1};
    return &object;
}

void Call(FuzzInput& in) {
    const uint8_t op = in.Byte();
    std::string name;
    if ((op & 15) < 12) {
        name = kMethods[op & 15];
    } else {
        name = in.Bytes(in.Byte());
        name.resize(std::strlen(name.c_str()));  // an identifier's text ends at its first NUL
    }
    const NPIdentifier id = (op & 0x10) ? nullptr : GetStringIdentifier(name.c_str());
    const uint32_t count = in.Byte() % 8;
    std::deque<std::string> store;
    std::vector<NPVariant> args;
    for (uint32_t i = 0; i < count; ++i) args.push_back(ReadArgument(in, store));

    NPObject* const object = Scriptable();
    const bool known = scriptablePluginClass.hasMethod(object, id);
    NPVariant result{};
    result.type = NPVariantType_Void;
    g_failRoom = op & 0x20;
    const bool ok = scriptablePluginClass.invoke(object, id, args.empty() ? nullptr : args.data(), count, &result);
    g_failRoom = false;

    if (!id) {
        if (known || !ok || result.type != NPVariantType_Void) Fault("an unreadable name must give true and no result");
        return;
    }
    if (!ok) {
        if (result.type != NPVariantType_Void) Fault("a refused call left a result");
        return;
    }
    if (!known) Fault("a call of a method the object says it lacks ran");
    if (result.type == NPVariantType_String) {
        if (kCodeMethods.count(name)) Fault("a code method gave a text");
        CheckText(result);
        MemFree(const_cast<char*>(result.value.stringValue.UTF8Characters));  // the browser's release
    } else if (result.type == NPVariantType_Int32) {
        const int32_t code = result.value.intValue;
        if (code > 0 || (code < 0 && (code > -100 || code < -412))) Fault("a code outside the signing interface's");
    } else {
        Fault("a run call gave neither text nor code");
    }
}

}  // namespace

extern "C" NPError NP_Initialize(NPNetscapeFuncs* browser);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Everything the plug-in reaches lies under a root of the fuzzer's own: no monitor socket there,
    // so the device check fails at once, and the preferences the calls write stay there too.
    UseFuzzRoot("npapi_args_fuzz");
    // The PLUGIN trace writes to standard output at level 5: keep its formatting of the page's
    // names, but out of the fuzzer's log.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);

    g_browserTable.size = sizeof g_browserTable;
    g_browserTable.memalloc = MemAlloc;
    g_browserTable.memfree = MemFree;
    g_browserTable.getstringidentifier = GetStringIdentifier;
    g_browserTable.utf8fromidentifier = UTF8FromIdentifier;
    if (NP_Initialize(&g_browserTable) != NPERR_NO_ERROR) Fault("NP_Initialize refused the table");

    // The first call starts the device-event thread; without a monitor it ends after its fourth
    // failed wait. Let it end before the first input, so that each input runs alone.
    ::setenv("ULVEX_PLUGIN_EVENT_RETRY_MS", "0", 1);
    EventWaitFor* watcher = EventWaitFor::sharedEventWaitFor();
    watcher->WaitForEvent();
    for (int i = 0; i < 1000 && !watcher->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!watcher->finished()) Fault("the event thread did not end without a monitor");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    while (!in.Empty()) Call(in);
    g_names.clear();
    if (!g_live.empty()) Fault("the plug-in kept memory the browser handed it");
    return 0;
}
