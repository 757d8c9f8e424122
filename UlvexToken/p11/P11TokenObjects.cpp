// P11_TOKEN_ functions of objects (through the object list) and of the cipher engine.
#include <mutex>

#include "Alg/AlgCipher.h"
#include "P11Defs.h"
#include "P11ObjectList.h"
#include "P11Token.h"
#include "P11TokenAccessUlvexT.h"
#include "P11TokenFrame.h"
#include "P11TokenState.h"

using Ulvex::g_AlgCipher;
using namespace p11token;

namespace p11token {

// The way to the object list for the P11_TOKEN_ functions: going through here rather than to
// g_p11ObjectList directly guarantees that the token access is set first.
Ulvex::CP11ObjectList& Objects() {
    // Bound on first use, so that the list is constructed whatever the order of initialisation.
    static Ulvex::CP11TokenAccessUlvexT access;
    static std::once_flag bound;
    // call_once makes threads that arrive during the first call wait until the binding is done.
    // The access object is static because the list is given its address, which must stay valid
    // after this function returns.
    std::call_once(bound, [] { Ulvex::g_p11ObjectList.SetTokenAccess(&access); });
    return Ulvex::g_p11ObjectList;
}

void DropObjectCache(uint32_t slot, uint32_t types) { Objects().CleanCache(slot, types); }

}  // namespace p11token

// Hands on the list's own status, unlike the functions below, which return 0 once the list's call
// has come back.
uint32_t P11_TOKEN_GetAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count) {
    return Frame("P11_TOKEN_GetAttribute", [&] { return Objects().GetAttribute(handle, templ, count, 1); });
}

// The list's return is not looked at: a failure it throws becomes the status in Frame, and 0 means
// that the call returned.
uint32_t P11_TOKEN_SetAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count) {
    return Frame("P11_TOKEN_SetAttribute", [&] {
        Objects().SetAttribute(handle, templ, count);
        return 0u;
    });
}

uint32_t P11_TOKEN_RemoveAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count) {
    return Frame("P11_TOKEN_RemoveAttribute", [&] {
        Objects().RemoveAttribute(handle, templ, count);
        return 0u;
    });
}

uint32_t P11_TOKEN_CreateObjcet(uint32_t slot, uint64_t owner, CK_ATTRIBUTE* templ, uint64_t count, uint64_t* handle) {
    return Frame("P11_TOKEN_CreateObjcet", [&] {
        Objects().CreateObject(slot, owner, templ, count, handle);
        return 0u;
    });
}

uint32_t P11_TOKEN_DeleteObject(uint64_t handle) {
    return Frame("P11_TOKEN_DeleteObject", [&] {
        Objects().DeleteObject(handle);
        return 0u;
    });
}

uint32_t P11_TOKEN_GetObjectSize(uint64_t handle, uint64_t* size) {
    return Frame("P11_TOKEN_GetObjectSize", [&] {
        Objects().GetObjectSize(handle, size);
        return 0u;
    });
}

// Starts the search that P11_TOKEN_FindObjects continues and P11_TOKEN_FindObjectsFinal ends.
// Those two take neither a slot nor a search handle, so the search is kept behind the one shared
// list and the calls must come in this order. The last argument has an exception of unknown type
// traced too.
uint32_t P11_TOKEN_FindObjectsInit(uint32_t slot, CK_ATTRIBUTE* templ, uint64_t count) {
    return Frame(
        "P11_TOKEN_FindObjectsInit",
        [&] {
            Objects().FindObjectsInit(slot, templ, count);
            return 0u;
        },
        true);
}

uint32_t P11_TOKEN_FindObjects(uint64_t* handles, uint64_t max, uint64_t* found) {
    return Frame(
        "P11_TOKEN_FindObjects",
        [&] {
            // A null handles is allowed only with max 0, where there is no place to write a
            // handle.
            if (!found || (!handles && max)) return static_cast<uint32_t>(Ulvex::ULVEX_E_BADARG);
            // The search keeps a cursor: the matches beyond max come on the next calls.
            Objects().FindObejcts(handles, max, found);
            return 0u;
        },
        true);
}

uint32_t P11_TOKEN_FindObjectsFinal() {
    return Frame("P11_TOKEN_FindObjectsFinal", [&] {
        Objects().FindObjectsFinal();
        return 0u;
    });
}

uint32_t P11_TOKEN_EncryptInit(CK_DEVALG_DATA* context, CK_MECHANISM* mechanism, uint64_t keyHandle) {
    return Frame("P11_TOKEN_EncryptInit", [&] {
        // Called for its side effect only: the cipher engine resolves keys through the same token
        // access, which must be bound even when no object function has run yet.
        Objects();
        return g_AlgCipher.ALG_EncryptInit(context, mechanism, keyHandle);
    });
}

uint32_t P11_TOKEN_EncryptUpdate(CK_DEVALG_DATA* context, uint8_t* in, uint64_t inLength, uint8_t* out,
                                 uint64_t* outLength) {
    return Frame("P11_TOKEN_EncryptUpdate", [&] {
        if (!outLength) return static_cast<uint32_t>(Ulvex::ULVEX_E_BADARG);
        unsigned long length = static_cast<unsigned long>(*outLength);
        // The engine takes the length as unsigned long, whose width differs between platforms,
        // hence the local. It is written back before the status is returned, so *outLength changes
        // on a returned error as well, but not when the engine throws.
        const uint32_t r = g_AlgCipher.ALG_EncryptUpdate(context, in, inLength, out, &length);
        *outLength = length;
        return r;
    });
}

uint32_t P11_TOKEN_EncryptFinal(CK_DEVALG_DATA* context, uint8_t* out, uint64_t* outLength) {
    return Frame("P11_TOKEN_EncryptFinal", [&] {
        if (!outLength) return static_cast<uint32_t>(Ulvex::ULVEX_E_BADARG);
        unsigned long length = static_cast<unsigned long>(*outLength);
        // If this throws, the line that writes the length back is skipped and *outLength keeps the
        // caller's value.
        g_AlgCipher.ALG_EncrypFinal(context, out, &length);
        *outLength = length;
        return 0u;
    });
}

// As in P11_TOKEN_EncryptInit, Objects() comes first to bind the token access before the engine is
// given the key handle.
uint32_t P11_TOKEN_DecryptInit(CK_DEVALG_DATA* context, CK_MECHANISM* mechanism, uint64_t keyHandle) {
    return Frame("P11_TOKEN_DecryptInit", [&] {
        Objects();
        g_AlgCipher.ALG_DecryptInit(context, mechanism, keyHandle);
        return 0u;
    });
}
