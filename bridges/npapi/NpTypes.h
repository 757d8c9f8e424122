// The browser plug-in interface as this plug-in and its test host use it: the instance, the
// script objects and variants, and the two function tables, in the browser's binary layout
// (64-bit). Only what the plug-in calls or serves is declared; the tables end after their last
// entry used here, and each side reads the other's table no further than its size says.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// The integer widths here are part of the binary interface; changing one breaks calls between
// browser and plug-in.
typedef int16_t NPError;
typedef int16_t NPReason;
typedef unsigned char NPBool;
typedef char* NPMIMEType;
// An opaque handle: getstringidentifier makes one from a name and utf8fromidentifier turns it back
// into text, which the caller releases with memfree.
typedef void* NPIdentifier;

// The numbers are fixed by the interface, so the gaps must stay.
enum : NPError {
    NPERR_NO_ERROR = 0,
    NPERR_GENERIC_ERROR = 1,
    NPERR_INVALID_INSTANCE_ERROR = 2,
    NPERR_INVALID_FUNCTABLE_ERROR = 3,
    NPERR_OUT_OF_MEMORY_ERROR = 5,
    NPERR_INVALID_PARAM = 9,
};

// The plug-in interface version the plug-in announces.
enum : uint16_t { NP_VERSION_MINOR = 11, NP_VERSION_MAJOR = 0 };

// Stream types (NPP_NewStream's stype).
enum : uint16_t { NP_NORMAL = 1, NP_SEEK = 2, NP_ASFILE = 3, NP_ASFILEONLY = 4 };

// One plug-in instance: pdata is the plug-in's, ndata the browser's.
struct NPP_t {
    void* pdata;
    void* ndata;
};
typedef NPP_t* NPP;

// What the plug-in asks the browser (NPN_GetValue) and what it sets there (NPN_SetValue).
enum NPNVariable : int32_t {
    // The same number as NPPVpluginScriptableNPObject, but for the opposite direction of call; the
    // two enumerations are not interchangeable. The window object comes back retained, and the
    // caller releases it.
    NPNVWindowNPObject = 15,
    NPNVsupportsCoreGraphicsBool = 2001,
    NPNVsupportsCocoaBool = 3001,
};
// What the browser asks the plug-in (NPP_GetValue) and what the plug-in sets (NPN_SetValue).
enum NPPVariable : int32_t {
    // The plug-in retains its object before handing it out, as the browser releases the reference
    // it receives.
    NPPVpluginScriptableNPObject = 15,
    NPPVpluginDrawingModel = 1000,
    NPPVpluginEventModel = 1001,
};
// Both are 1, so the variable passed along decides which is meant. The number itself travels in
// setvalue's pointer argument, not the address of one.
enum : int32_t { NPDrawingModelCoreGraphics = 1, NPEventModelCocoa = 1 };

// State that destroy may leave for a later instance, which gets it through newp. The browser frees
// buf, so it must come from memalloc.
struct NPSavedData {
    int32_t len;
    void* buf;
};

struct NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    // The expected length in bytes, 0 when the browser does not know it.
    uint32_t end;
    uint32_t lastmodified;
    void* notifyData;
    const char* headers;
};

struct NPRect {
    // Edges, not a size: the width is right - left and the height bottom - top.
    uint16_t top, left, bottom, right;
};

struct NPWindow {
    void* window;
    int32_t x, y;
    uint32_t width, height;
    NPRect clipRect;
    int32_t type;
};

struct NPPrint;  // passed through, never read

// Script values.
enum NPVariantType : int32_t {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6,
};

struct NPObject;

struct NPString {
    const char* UTF8Characters;  // not NUL-terminated
    // Counts bytes, not characters; copy with this length, since reading on to a NUL would run
    // past the text.
    uint32_t UTF8Length;
};

// type tells which union member is valid; Void and Null use none. Four bytes of type, four of
// padding and the 16-byte NPString make 24. A variant received as a result owns its string or
// object until releasevariantvalue; a string the plug-in returns must be allocated with memalloc.
struct NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
};

// Writing struct NPClass here also declares the type, which is defined further down.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, struct NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
// Called when the instance goes away while script still holds the object; from then on the object
// must not use the instance.
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The arguments belong to the caller: a string has to be copied and an object retained to outlive
// the call. result is meaningful when true is returned.
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                           NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The callee allocates the identifier array with memalloc and the caller frees it.
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// Version 2 added enumerate and version 3 construct, so announcing 3 means both fields are
// present.
enum : uint32_t { NP_CLASS_STRUCT_VERSION = 3 };

// One table serves all objects of a class and must outlive them. With a null allocate or
// deallocate the browser uses its own allocation.
struct NPClass {
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// The common head of script objects. A plug-in's own object places it first, so that an NPObject
// pointer can be cast to the larger type. createobject starts the count at 1, and the release that
// brings it to 0 leads to deallocate.
struct NPObject {
    NPClass* _class;
    uint32_t referenceCount;
};

// The plug-in's functions, filled by NP_GetEntryPoints.
typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                                  char* argv[], NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                        uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
// Returns how many bytes were taken; fewer than len makes the browser offer the rest again, and a
// negative value ends the stream with an error.
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason, void* notifyData);
// What ret_value points to depends on variable: an NPObject pointer for the scriptable object, for
// example.
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);

// Two 16-bit fields padded to 8 bytes, then 14 pointers: 8 + 14 * 8 = 120. Entries may not be
// reordered or removed.
struct NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // Not a function, but its slot keeps getvalue at offset 104.
    void* javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
};

// The browser's functions, handed to NP_Initialize. The entries the plug-in never calls keep
// their places as untyped pointers.
typedef void* NPN_Unused;
struct NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    // NPN_Unused is a typedef, so each name in the list is a pointer; with a plain "void* a, b"
    // just the first would be.
    NPN_Unused geturl, posturl, requestread, newstream, write, destroystream, status, uagent;
    // Memory that one side allocates and the other frees has to go through this pair, as the two
    // may use different heaps.
    void* (*memalloc)(uint32_t size);
    void (*memfree)(void* ptr);
    NPN_Unused memflush, reloadplugins, getJavaEnv, getJavaPeer, geturlnotify, posturlnotify;
    NPError (*getvalue)(NPP instance, NPNVariable variable, void* value);
    NPError (*setvalue)(NPP instance, NPPVariable variable, void* value);
    NPN_Unused invalidaterect, invalidateregion, forceredraw;
    NPIdentifier (*getstringidentifier)(const char* name);
    NPN_Unused getstringidentifiers, getintidentifier, identifierisstring;
    char* (*utf8fromidentifier)(NPIdentifier identifier);
    NPN_Unused intfromidentifier;
    NPObject* (*createobject)(NPP npp, NPClass* aClass);
    NPObject* (*retainobject)(NPObject* obj);
    void (*releaseobject)(NPObject* obj);
    NPN_Unused invoke, invokeDefault, evaluate;
    bool (*getproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName, NPVariant* result);
    NPN_Unused setproperty, removeproperty, hasproperty, hasmethod;
    // The last entry, at offset 312, so a table must announce at least 320 bytes for it to be
    // present.
    void (*releasevariantvalue)(NPVariant* variant);
};

}  // extern "C"

// The layout a browser lays out and reads.
static_assert(sizeof(NPVariant) == 24, "variant");
static_assert(offsetof(NPVariant, type) == 0, "variant type");
static_assert(offsetof(NPVariant, value) + offsetof(NPString, UTF8Characters) == 8, "string characters");
static_assert(offsetof(NPVariant, value) + offsetof(NPString, UTF8Length) == 16, "string length");
static_assert(offsetof(NPVariant, value) == 8, "Int32 value");
static_assert(sizeof(NPObject) == 16 && offsetof(NPObject, referenceCount) == 8, "object header");
// Four bytes of version padded to 8, then 12 pointers: 8 + 96 = 104.
static_assert(sizeof(NPClass) == 104 && offsetof(NPClass, hasMethod) == 32 && offsetof(NPClass, invoke) == 40 &&
                  offsetof(NPClass, getProperty) == 64,
              "class table");
static_assert(offsetof(NPPluginFuncs, newp) == 8 && offsetof(NPPluginFuncs, urlnotify) == 88 &&
                  offsetof(NPPluginFuncs, getvalue) == 104 && sizeof(NPPluginFuncs) == 120,
              "plug-in table");
// These pin the entries the plug-in calls: eight unused pointers after the 8-byte head put
// memalloc at 72. A slot dropped from a list would shift all later calls to the wrong function,
// and fails here instead.
static_assert(offsetof(NPNetscapeFuncs, memalloc) == 72 && offsetof(NPNetscapeFuncs, memfree) == 80 &&
                  offsetof(NPNetscapeFuncs, getvalue) == 136 && offsetof(NPNetscapeFuncs, getstringidentifier) == 176 &&
                  offsetof(NPNetscapeFuncs, utf8fromidentifier) == 208 && offsetof(NPNetscapeFuncs, createobject) == 224 &&
                  offsetof(NPNetscapeFuncs, getproperty) == 272 && offsetof(NPNetscapeFuncs, releasevariantvalue) == 312,
              "browser table");
static_assert(sizeof(NPP_t) == 16 && sizeof(NPString) == 16, "instance and string");
