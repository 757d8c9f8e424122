// The scriptable object: method lookup and the call of one script method on the signing interface.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "EventWaitFor.h"
#include "PluginGlobals.h"
#include "PluginTrace.h"
#include "ScriptMethods.h"
#include "SignErrors.h"

namespace {

// The identifier's text, freed with the browser's allocator when it goes.
class IdentifierText {
public:
    // The text is null when there is no browser table or no identifier, so callers must test get()
    // before using it.
    explicit IdentifierText(NPIdentifier id)
        : m_text(g_browser && id ? g_browser->utf8fromidentifier(id) : nullptr) {}
    ~IdentifierText() {
        if (m_text) g_browser->memfree(m_text);
    }
    // A copy would free the same text twice.
    IdentifierText(const IdentifierText&) = delete;
    IdentifierText& operator=(const IdentifierText&) = delete;
    const char* get() const { return m_text; }

private:
    char* m_text;
};

// The code is cut to 32 bits, the width of a script Int32.
void SetInt32(NPVariant* result, long code) {
    result->type = NPVariantType_Int32;
    result->value.intValue = static_cast<int32_t>(code);
}

// Calling the object itself as a function succeeds and leaves the result untouched.
bool plugin_invoke_default(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return true; }
bool plugin_has_property(NPObject*, NPIdentifier) { return false; }
bool plugin_get_property(NPObject*, NPIdentifier, NPVariant*) { return false; }

// Runs one method whose arguments are checked; fills result.
void Run(const npplugin::ScriptMethod& method, std::vector<std::string>& args, NPVariant* result) {
    const auto room = npplugin::OutputRoom(method, args);
    if (!room) {
        // args[3] exists here: room is refused only for a signature whose text is too long, and a
        // missing argument 3 counts as length 0, which fits.
        QBX_TRACE(g_PluginTrace, 3, "%s: text of %zu bytes refused\n", method.name, args[3].size());
        SetInt32(result, GM_E_PARAM);
        return;
    }
    char* out = nullptr;
    if (*room) {
        out = static_cast<char*>(g_browser->memalloc(*room));
        if (!out) {
            SetInt32(result, GM_E_OTHER);
            return;
        }
        // Zeroed so that a call which succeeds without writing gives an empty text rather than
        // leftover memory.
        std::memset(out, 0, *room);
    }
    long code;
    // Turning the exception into a code here lets the buffer still reach the memfree below.
    try {
        code = method.call(m_GMToken_VARNO, args, out, *room);
    } catch (const std::exception& e) {
        QBX_TRACE(g_PluginTrace, 3, "%s: %s\n", method.name, e.what());
        code = GM_E_OTHER;
    }
    QBX_TRACE(g_PluginTrace, 5, "%s: %ld\n", method.name, code);
    // The last byte is forced to NUL so that strlen stays inside the room: 128 bytes give at most
    // 127 characters. With any other outcome the buffer is freed and the script gets the number.
    if (method.result == npplugin::ResultKind::TextOrCode && code == 0 && out) {
        // The browser takes the text over and frees it with its allocator.
        out[*room - 1] = '\0';
        result->type = NPVariantType_String;
        result->value.stringValue.UTF8Characters = out;
        result->value.stringValue.UTF8Length = static_cast<uint32_t>(std::strlen(out));
        return;
    }
    if (out) g_browser->memfree(out);
    SetInt32(result, code);
}

}  // namespace

// With the browser's own allocation an object is a bare NPObject without state, which is why the
// functions here ignore their object and work on the process-wide interface.
NPClass scriptablePluginClass = {
    NP_CLASS_STRUCT_VERSION,
    nullptr,  // allocate: the browser's
    nullptr,  // deallocate: the browser's
    nullptr,  // invalidate
    plugin_has_method,
    plugin_invoke,
    plugin_invoke_default,
    plugin_has_property,
    plugin_get_property,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool plugin_has_method(NPObject*, NPIdentifier name) {
    const IdentifierText text(name);
    if (!text.get()) return false;
    QBX_TRACE(g_PluginTrace, 5, "plugin_has_method name:%s\n", text.get());
    return npplugin::FindMethod(text.get()) != nullptr;
}

bool plugin_invoke(NPObject*, NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    const IdentifierText text(name);
    if (!text.get()) return true;
    QBX_TRACE(g_PluginTrace, 5, "plugin_invoke name:%s\n", text.get());
    EventWaitFor::sharedEventWaitFor()->WaitForEvent();

    const npplugin::ScriptMethod* method = npplugin::FindMethod(text.get());
    if (!method || !result) return false;
    // Sign with four arguments fails here, with six it runs and the sixth is ignored. Null args
    // are accepted only for methods that take none.
    if (argCount < method->argCount || (method->argCount && !args)) return false;
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < method->argCount; ++i) {
        // Numbers are not converted: a page must pass "1", not 1.
        if (args[i].type != NPVariantType_String) return false;
        const NPString& s = args[i].value.stringValue;
        if (s.UTF8Length && !s.UTF8Characters) return false;
        // Copied by length, since the browser's text need not end in NUL; std::string adds the one
        // that the signing interface's char pointers rely on.
        texts.emplace_back(s.UTF8Characters ? s.UTF8Characters : "", s.UTF8Length);
    }
    // Run handles standard exceptions of the method call itself. This catches the rest, so that
    // nothing unwinds into the browser.
    try {
        Run(*method, texts, result);
    } catch (...) {
        SetInt32(result, GM_E_OTHER);
    }
    return true;
}
