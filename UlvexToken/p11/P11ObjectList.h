// Ulvex::CP11ObjectList: the process-wide cache of P11 objects of all slots, their handles,
// loading from the key's object store, create, delete, search and the repairs after a load.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "KeyIdentity.h"

#include "P11ObjectNode.h"
#include "QbxMap.h"
#include "QbxSmart.h"

namespace Ulvex {

class IP11TokenAccess;

// Every operation takes P11Lock(); the key is reached through the bound access. Errors are
// thrown as CHVRException with source "UlvexToken/P11Object".
class CP11ObjectList {
public:
    CP11ObjectList();
    ~CP11ObjectList();
    CP11ObjectList(const CP11ObjectList&) = delete;
    CP11ObjectList& operator=(const CP11ObjectList&) = delete;

    // The key operations; null makes every key access fail with 0xE0110003.
    void SetTokenAccess(IP11TokenAccess* access);
    IP11TokenAccess& Access() const;

    void CreateObject(uint64_t slot, uint64_t owner, const CK_ATTRIBUTE* templ, uint64_t count, uint64_t* handle);
    uint64_t Add(QBX::CSmartPtr<CP11ObjectNode>& node);
    void GetObject(uint64_t handle, QBX::CSmartPtr<CP11ObjectNode>& node);
    // The node with a reference held by the caller's pointer.
    QBX::CSmartPtr<CP11ObjectNode> GetObject(uint64_t handle);
    uint64_t GenerateObjectHanlde(uint64_t slot, uint64_t tokenIndex);
    void Remove(uint64_t handle);
    void Remove(uint64_t slot, uint64_t owner, uint32_t flags);
    void RemoveAllObject();
    void DeleteObject(uint64_t handle);
    void CleanCache(uint64_t slot, uint32_t types);
    void GetObjectSize(uint64_t handle, uint64_t* size);
    uint64_t GetSlotID(uint64_t handle);
    uint32_t GetAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count, uint8_t strict);
    void SetAttribute(uint64_t handle, const CK_ATTRIBUTE* templ, uint64_t count);
    void RemoveAttribute(uint64_t handle, const CK_ATTRIBUTE* templ, uint64_t count);

    uint64_t FindObjectsInit(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count);
    void FindPrepare(uint64_t slot, uint32_t types);
    void Rebuild(uint64_t slot, const unsigned char* records, uint64_t length, uint32_t types);
    uint64_t ObjectFindInit(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count);
    // The next matches of the running search, at most max; later calls go on after them.
    void FindObejcts(uint64_t* handles, uint64_t max, uint64_t* found);
    void FindObjectsFinal();
    void ObjectFindFinal();
    // Matches in map order; more than max throws 0xE0110004.
    uint64_t Find(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count, uint64_t* handles, uint64_t max);

    uint32_t GetLoadedTypes(uint64_t slot);
    void SetLoadedTypes(uint64_t slot, uint32_t types);
    void RecoverContainerNameObject(uint64_t slot);
    void RecoverPublicKeyModulus(uint64_t slot);
    void RecoverPrivateKeyModulus(uint64_t slot);
    uint32_t FindPairKeyUsed(uint64_t slot);

    size_t GetCount();

    // Drops the slot's cached objects when the slot now serves another key (or the same key
    // plugged again) than the one they were loaded from; throws the status when no key answers.
    void SameKeyOrDrop(uint64_t slot);

private:
    void EnsureContainerNameObject(uint64_t slot, const unsigned char* name, uint64_t length);
    void RecoverKeyMaterial(uint64_t slot, unsigned long objectClass);
    std::vector<uint64_t> FindAll(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count);

    uint64_t m_sessionCounter;
    QBX::CQbxMap<uint64_t, QBX::CSmartPtr<CP11ObjectNode>> m_objects;
    // Search state: slot, a copy of the template with its own values, and the matches handed out.
    uint64_t m_findSlot;
    std::vector<CK_ATTRIBUTE> m_findTemplate;
    std::vector<std::vector<unsigned char>> m_findValues;
    uint64_t m_findCursor;
    bool m_findRunning;
    IP11TokenAccess* m_access;
    std::map<uint64_t, P11_KEY_IDENTITY> m_keys;  // the key each slot's cached objects came from
};

extern CP11ObjectList g_p11ObjectList;

}  // namespace Ulvex
