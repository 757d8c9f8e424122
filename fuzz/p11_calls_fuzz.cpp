// Drives the module's entries and its local object list with call sequences and templates read
// from the input: no sequence may crash, leak or write outside the buffers it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CCK_Object_List.h"
#include "FuzzInput.h"
#include "CCK_Session_List.h"
#include "P11Module.h"

namespace {
using Input = FuzzInput;

// Read picks an index with % 16, so the table must keep exactly sixteen entries or that modulus
// must change with it.
const CK_ATTRIBUTE_TYPE kTypes[] = {0x0, 0x1, 0x2, 0x3, 0x11, 0x100, 0x102, 0x108, 0x120, 0x121,
                                    0x122, 0x123, 0x80000002, 0x80000003, 0x80000004, 0x9999};

// A template whose values live in storage, with lengths that fit them.
struct Template {
    // Each pValue points into values, so values is sized once before the first attribute is added
    // and must not be resized while attrs is in use.
    std::vector<CK_ATTRIBUTE> attrs;
    std::vector<std::vector<uint8_t>> values;
    void Read(Input& in) {
        const size_t count = in.Byte() % 6;
        values.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const CK_ATTRIBUTE_TYPE type = kTypes[in.Byte() % 16];
            const uint8_t len = in.Byte() % 24;
            // A length of 0 still gets one byte of storage, so a zero-length attribute has a real
            // pointer; null pointers come only from the flag below, which keeps the length, giving
            // pairs such as null with 23.
            values[i].resize(len ? len : 1);
            for (auto& b : values[i]) b = in.Byte();
            const bool null = in.Byte() % 8 == 0;
            attrs.push_back({type, null ? nullptr : values[i].data(), len});
        }
    }
};

// Handles run from 100 to 107 whether or not such a session is open, because the handle
// C_OpenSession returns is not kept.
CK_SESSION_HANDLE PickSession(Input& in) {
    return 100 + in.Byte() % 8;
}
// Handles stay in made after C_DestroyObject-style calls, so a pick can also name an object
// already destroyed; about a quarter of picks are arbitrary numbers from 10000000 up.
CK_OBJECT_HANDLE PickObject(Input& in, const std::vector<CK_OBJECT_HANDLE>& made) {
    if (made.empty() || in.Byte() % 4 == 0) return 10000000 + in.Byte();
    return made[in.Byte() % made.size()];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    C_Initialize(nullptr);
    std::vector<CK_OBJECT_HANDLE> made;
    while (!in.Empty()) {
        const uint8_t op = in.Byte() % 14;
        Template t;
        CK_ULONG len = 0;
        uint8_t out[64];
        switch (op) {
        case 0: {
            CK_SESSION_HANDLE h;
            // The 0x6 mask varies the read-write and serial flags independently, so sessions
            // without the serial flag are requested too.
            C_OpenSession(in.Byte() % 3, (in.Byte() & 0x6) | ((in.Byte() & 1) ? CKF_REUSE_SESSION : 0), nullptr,
                          nullptr, &h);
            break;
        }
        case 1: C_CloseSession(PickSession(in)); break;
        case 2: C_CloseAllSessions(in.Byte() % 3); break;
        case 3: HS_Login(PickSession(in), in.Byte() % 3); break;
        case 4: HS_Logout(PickSession(in)); break;
        case 5: {
            t.Read(in);
            CK_OBJECT_HANDLE h;
            const uint8_t kind = in.Byte() % 4;
            CK_RV rv = kind == 0   ? OBJECT_CreateData(in.Byte() % 3, PickSession(in), t.attrs.data(), t.attrs.size(), &h)
                       : kind == 1 ? OBJECT_CreatePubKey(in.Byte() % 3, PickSession(in), t.attrs.data(), t.attrs.size(), &h)
                       : kind == 2 ? OBJECT_CreatePriKey(in.Byte() % 3, PickSession(in), t.attrs.data(), t.attrs.size(), &h)
                                   : OBJECT_CreateSecKey(in.Byte() % 3, PickSession(in), t.attrs.data(), t.attrs.size(), &h);
            // h is set by the call, so it is only read after success.
            if (rv == CKR_OK) made.push_back(h);
            break;
        }
        case 6: {
            t.Read(in);
            // The stated room may shrink but never exceed the storage: a length of 20 and a byte
            // of 50 give 50 % 21 = 8. Null pointers get 0.
            for (auto& a : t.attrs) a.ulValueLen = a.pValue ? in.Byte() % (a.ulValueLen + 1) : 0;
            OBJECT_GetAttribute(PickObject(in, made), t.attrs.data(), t.attrs.size());
            break;
        }
        case 7: {
            t.Read(in);
            OBJECT_SetAttribute(PickObject(in, made), t.attrs.data(), t.attrs.size());
            break;
        }
        case 8: {
            const CK_OBJECT_HANDLE h = PickObject(in, made);
            if (OBJECT_GetDataFromObjectFilter(h, nullptr, &len) == CKR_OK) {
                // The first call asked for the size. The extra byte keeps the pointer real for an
                // empty record, and half the runs state too little room: 5 for a record of 10.
                std::vector<uint8_t> record(len + 1);
                CK_ULONG room = in.Byte() % 2 ? len : len / 2;
                OBJECT_GetDataFromObjectFilter(h, record.data(), &room);
            }
            break;
        }
        case 9: OBJECT_DestroyObject(in.Byte() % 3, PickObject(in, made)); break;
        case 10: {
            t.Read(in);
            CK_OBJECT_HANDLE found[4];
            CK_ULONG count;
            // The limit is 0 to 4, the size of found.
            OBJECT_FindOjbect(in.Byte() % 3, t.attrs.data(), t.attrs.size(), found, in.Byte() % 5, &count);
            break;
        }
        case 11: {
            t.Read(in);
            // Skipping the init half the time makes the search continue from whatever state the
            // shared finder was left in.
            if (in.Byte() % 2)
                OBJECT_FindObjectsInit(g_ObjectFinder, in.Byte() % 3, t.attrs.data(), t.attrs.size());
            CK_OBJECT_HANDLE found[4];
            CK_ULONG count;
            OBJECT_FindObjects(g_ObjectFinder, found, in.Byte() % 5, &count);
            break;
        }
        case 12: {
            t.Read(in);
            CK_OBJECT_HANDLE h;
            C_CreateObject(PickSession(in), t.attrs.data(), t.attrs.size(), &h);
            P11_LogAttrs("fuzz", t.attrs.data(), t.attrs.size());
            break;
        }
        default: {
            // At most 63, so it fits out. No init call precedes these four operations, and
            // C_Encrypt receives len as C_Digest left it.
            len = in.Byte() % sizeof out;
            const CK_SESSION_HANDLE h = PickSession(in);
            C_Digest(h, out, len, in.Byte() % 2 ? out : nullptr, &len);
            C_Encrypt(h, out, 8, out, &len);
            C_Sign(h, out, 8, nullptr, &len);
            C_Verify(h, out, 8, out, 8);
            break;
        }
        }
    }
    while (g_Initialized) C_Finalize(nullptr);
    // The list is shared between inputs, so it is emptied to keep one input's objects out of the
    // next.
    m_ObjectList.EmptyList();
    return 0;
}
