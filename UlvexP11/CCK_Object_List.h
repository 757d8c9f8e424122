// The module's local object list (the key objects that C_GenerateKey and C_GenerateKeyPair build) and
// its operations. Its handles (from 10000001, or slot id x 1000 + directory number once stored) are
// not the token library's: a handle of one list is never valid in the other.
#pragma once
#include "CCK_Attribute_List.h"

struct CK_OBJECT_OBJECT {
    CK_OBJECT_HANDLE handle;
    CK_SLOT_ID slot;
    CK_ULONG tokenIndex;  // 0: lives only in this process; else the directory number on the key
    CK_SESSION_HANDLE session;
    CCK_Attribute_List attributes;
};

class CCK_Object_List {
public:
    struct Node {
        CK_OBJECT_OBJECT* object;
        Node* next;
    };
    ~CCK_Object_List() { EmptyList(); }
    // A new empty object with the next handle, linked at the head; null when memory runs out.
    CK_OBJECT_OBJECT* Add(CK_SLOT_ID slot, CK_SESSION_HANDLE session);
    void Remove(CK_OBJECT_OBJECT* object);
    void EmptyList();
    CK_OBJECT_OBJECT* Find(CK_OBJECT_HANDLE handle) const;
    Node* Head() const { return m_head; }
    bool HasNode(const Node* node) const;

private:
    CK_OBJECT_HANDLE m_next = 10000001;
    Node* m_head = nullptr;
};

// A search over the local list: a copy of the template and where the next step starts.
struct CK_OBJECT_FINDER {
    CK_SLOT_ID slot = 0;
    CK_ATTRIBUTE* pTemplate = nullptr;
    CK_ULONG count = 0;
    CCK_Object_List::Node* cursor = nullptr;
    bool active = false;
};

CCK_Object_List& P11_ObjectList();
#define m_ObjectList (P11_ObjectList())
CK_OBJECT_FINDER& P11_ObjectFinder();
#define g_ObjectFinder (P11_ObjectFinder())

CK_RV OBJECT_CreateObject(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, const CK_ATTRIBUTE* defaults, CK_ULONG nDefaults,
                          const CK_ATTRIBUTE* pTemplate, CK_ULONG n, CK_OBJECT_HANDLE_PTR phObject);
CK_RV OBJECT_CreateData(CK_SLOT_ID, CK_SESSION_HANDLE, const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE_PTR);
CK_RV OBJECT_CreatePubKey(CK_SLOT_ID, CK_SESSION_HANDLE, const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE_PTR);
CK_RV OBJECT_CreatePriKey(CK_SLOT_ID, CK_SESSION_HANDLE, const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE_PTR);
CK_RV OBJECT_CreateSecKey(CK_SLOT_ID, CK_SESSION_HANDLE, const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE_PTR);
CK_RV OBJECT_GetAttribute(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG n);
CK_RV OBJECT_SetAttribute(CK_OBJECT_HANDLE hObject, const CK_ATTRIBUTE* pTemplate, CK_ULONG n);
CK_RV OBJECT_DestroyObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE hObject);
CK_RV OBJECT_EmptySessionObject(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession);
CK_RV OBJECT_SetObjectIndex(CK_OBJECT_HANDLE_PTR phObject, CK_ULONG index);
// The object as one P11 object record; out null asks for the length.
CK_RV OBJECT_GetDataFromObjectFilter(CK_OBJECT_HANDLE hObject, unsigned char* out, CK_ULONG* pulLength);
// Writes the object's record into the key's object store and gives it its stored handle.
CK_RV X1_WriteObjectAndSetIndex(CK_SLOT_ID slot, CK_OBJECT_HANDLE_PTR phObject, int isPrivate, uint8_t keyIndex);

CK_RV OBJECT_FindObjectsInit(CK_OBJECT_FINDER& finder, CK_SLOT_ID slot, const CK_ATTRIBUTE* pTemplate, CK_ULONG n);
CK_RV OBJECT_FindObjects(CK_OBJECT_FINDER& finder, CK_OBJECT_HANDLE_PTR phObjects, CK_ULONG max, CK_ULONG* pulFound);
CK_RV OBJECT_FindObjectsFinal(CK_OBJECT_FINDER& finder);
CK_RV OBJECT_FindOjbect(CK_SLOT_ID slot, const CK_ATTRIBUTE* pTemplate, CK_ULONG n, CK_OBJECT_HANDLE_PTR phObjects,
                        CK_ULONG max, CK_ULONG* pulFound);
