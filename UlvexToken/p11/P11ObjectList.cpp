/*
 * Keeps a process-wide cache of PKCS#11 objects, keyed by handle and filled from the token on
 * demand. A search checks that the slot still serves the same key, asks for the login state, reads
 * the object types not yet loaded and turns their records into nodes, then adds container-name
 * objects and missing key material. Creating and deleting go to the token first and to the list
 * afterwards. The object map, the key identities and the single search state are shared by the
 * threads of the process, which is what P11Lock() is for. SetTokenAccess has to run before a call
 * that needs the token.
 */
#include "P11ObjectList.h"
#include "P11Record.h"

#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cstring>

#include "HVRException.h"
#include "OsslCert.h"
#include "P11Lock.h"
#include "P11OwnLogin.h"
#include "P11TokenAccess.h"
#include "UlvexStatus.h"
#include "P11TokenKeyMaterial.h"
#include "QbxTrace.h"
#include "TokenTrace.h"

namespace Ulvex {

// A function-local static is built on first use, so the constructor of another static object can
// already take the lock. It is recursive because locked methods here call one another, as Find
// Objects, Rebuild and Remove do.
std::recursive_mutex& P11Lock() {
    static std::recursive_mutex lock;
    return lock;
}

CP11ObjectList g_p11ObjectList;

namespace {
// Bit 31 marks the handle of an object that has no token index.
constexpr uint64_t kSessionHandle = 0x80000000u;
constexpr uint32_t kLoadBuffer = 65536;
const unsigned char kNamesValue[] = "ulvex-names";  // 12 bytes with the terminating zero
static_assert(sizeof(kNamesValue) == 12, "container-name value");


void Md5(const unsigned char* data, size_t length, unsigned char out[16]) { MD5(data, length, out); }

// Wipes a buffer when it leaves scope.
struct CWipe {
    unsigned char* p;
    size_t n;
    // OPENSSL_cleanse is used because a plain memset just before the memory is released may be
    // optimised away. The struct only borrows the buffer, so it must be declared after it.
    ~CWipe() { OPENSSL_cleanse(p, n); }
};
}  // namespace

CP11ObjectList::CP11ObjectList()
    : m_sessionCounter(0), m_objects(17), m_findSlot(0), m_findCursor(0), m_findRunning(false), m_access(nullptr) {
    P11Lock();  // made before the list, so that it outlives the list's destructor at exit
}

// An exception leaving a destructor would end the process, so both handlers stop it here.
CP11ObjectList::~CP11ObjectList() {
    try {
        RemoveAllObject();
    } catch (const QBX::CQbxException& e) {
        QBX_TRACE(g_TokenTrace, 3, "~CP11ObjectList failed 0x%08X\n", unsigned(e.GetCode()));
    } catch (...) {
    }
}

// The list keeps the bare pointer and does not delete it, so the object must outlive its use here.
// After a null, Access() throws.
void CP11ObjectList::SetTokenAccess(IP11TokenAccess* access) {
    P11Guard guard(P11Lock());
    m_access = access;
}

IP11TokenAccess& CP11ObjectList::Access() const {
    if (!m_access) P11_THROW(0xE0110003, "No Token Access!");
    return *m_access;
}

size_t CP11ObjectList::GetCount() {
    P11Guard guard(P11Lock());
    return m_objects.GetCount();
}

// The identity is asked for before the lock is taken, since that call goes to the token. A slot
// seen for the first time is only recorded; a changed identity first drops what was cached for the
// slot, so objects of one key are not shown for another. FindObjectsInit relies on the m_keys
// entry set here.
void CP11ObjectList::SameKeyOrDrop(uint64_t slot) {
    P11_KEY_IDENTITY now{};
    const uint32_t rv = Access().KeyIdentity(slot, &now);
    if (rv) P11_THROW(rv, "Key Identity Failed!");
    P11Guard guard(P11Lock());
    auto known = m_keys.find(slot);
    if (known != m_keys.end() && P11_SameKey(known->second, now)) return;
    if (known != m_keys.end()) {
        QBX_TRACE(g_TokenTrace, 3, "P11 slot %u serves another key: cached objects dropped\n", unsigned(slot));
        CleanCache(slot, 0);
    }
    m_keys[slot] = now;
}

// A stored object's handle is built from its place, so a reload gives it the same one: slot 6 with
// index 3 is 0x60003. Other objects count up from 0x80000001. The two ranges stay apart while the
// index fits 16 bits and the slot is below 0x8000.
uint64_t CP11ObjectList::GenerateObjectHanlde(uint64_t slot, uint64_t tokenIndex) {
    P11Guard guard(P11Lock());
    if (tokenIndex) return (slot << 16) | tokenIndex;
    return kSessionHandle | ++m_sessionCounter;
}

// The handle follows from m_tokenIndex as it is now, so a node must have its final index before it
// is added.
uint64_t CP11ObjectList::Add(QBX::CSmartPtr<CP11ObjectNode>& node) {
    P11Guard guard(P11Lock());
    const uint64_t handle = GenerateObjectHanlde(node->m_slotID, node->m_tokenIndex);
    m_objects.SetAt(handle, node);
    return handle;
}

// An unknown handle and an entry without a node both throw P11_E_HANDLE_INVALID. The caller's
// smart pointer keeps the node usable after the lock is released, which DeleteObject needs.
void CP11ObjectList::GetObject(uint64_t handle, QBX::CSmartPtr<CP11ObjectNode>& node) {
    P11Guard guard(P11Lock());
    CP11ObjectNode* p = nullptr;
    if (!m_objects.Lookup(handle, p) || !p) P11_THROW(P11_E_HANDLE_INVALID, "Handle Invalid");
    node = p;
}

QBX::CSmartPtr<CP11ObjectNode> CP11ObjectList::GetObject(uint64_t handle) {
    QBX::CSmartPtr<CP11ObjectNode> node;
    GetObject(handle, node);
    return node;
}

void CP11ObjectList::Remove(uint64_t handle) {
    P11Guard guard(P11Lock());
    m_objects.RemoveKey(handle);
}

// Bit 1 selects private objects and bit 2 the others. 0x20000 limits that choice to stored
// objects, so 0x20000 | 1 means the private stored ones. 0x10000 is tested first and ignores both
// bits: it takes the objects without a token index that belong to owner, or to any owner if that
// is 0.
void CP11ObjectList::Remove(uint64_t slot, uint64_t owner, uint32_t flags) {
    P11Guard guard(P11Lock());
    // Handles are collected first and removed afterwards, so the map does not change while it is
    // being walked.
    std::vector<uint64_t> drop;
    for (auto pos = m_objects.GetStartPosition(); pos;) {
        auto* pair = m_objects.GetNext(pos);
        const CP11ObjectNode& n = *pair->m_value;
        if (n.m_slotID != slot) continue;
        const bool kind = ((flags & 1) && n.IsPrivate()) || ((flags & 2) && !n.IsPrivate());
        bool hit;
        if (flags & 0x10000)
            hit = n.m_tokenIndex == 0 && (owner == 0 || n.m_owner == owner);
        else if (flags & 0x20000)
            hit = n.m_tokenIndex != 0 && kind;
        else
            hit = kind;
        if (hit) drop.push_back(pair->m_key);
    }
    for (uint64_t h : drop) m_objects.RemoveKey(h);
}

void CP11ObjectList::RemoveAllObject() {
    P11Guard guard(P11Lock());
    m_objects.RemoveAll();
}

// Slot 0 means every slot. Objects with and without a token index both go, whatever types says,
// and m_keys is left to the caller.
void CP11ObjectList::CleanCache(uint64_t slot, uint32_t /*types*/) {
    P11Guard guard(P11Lock());
    std::vector<uint64_t> drop;
    for (auto pos = m_objects.GetStartPosition(); pos;) {
        auto* pair = m_objects.GetNext(pos);
        if (slot == 0 || pair->m_value->m_slotID == slot) drop.push_back(pair->m_key);
    }
    for (uint64_t h : drop) m_objects.RemoveKey(h);
}

void CP11ObjectList::GetObjectSize(uint64_t handle, uint64_t* size) {
    P11Guard guard(P11Lock());
    *size = GetObject(handle)->GetSize();
}

uint64_t CP11ObjectList::GetSlotID(uint64_t handle) {
    P11Guard guard(P11Lock());
    return GetObject(handle)->m_slotID;
}

// With strict set, an attribute error becomes an exception; otherwise the code is returned and the
// caller decides.
uint32_t CP11ObjectList::GetAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count, uint8_t strict) {
    P11Guard guard(P11Lock());
    const uint32_t rv = GetObject(handle)->GetAttribute(templ, count);
    if (rv && strict) P11_THROW(rv, "Invalid Attribute");
    return rv;
}

void CP11ObjectList::SetAttribute(uint64_t handle, const CK_ATTRIBUTE* templ, uint64_t count) {
    P11Guard guard(P11Lock());
    GetObject(handle)->SetAttribute(templ, count, 1);
}

void CP11ObjectList::RemoveAttribute(uint64_t handle, const CK_ATTRIBUTE* templ, uint64_t count) {
    P11Guard guard(P11Lock());
    GetObject(handle)->RemoveAttribute(templ, count);
}

// Takes no lock itself, so the caller must hold it. The result is a separate vector of handles,
// which lets callers add objects while they go through it.
std::vector<uint64_t> CP11ObjectList::FindAll(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count) {
    std::vector<uint64_t> found;
    for (auto pos = m_objects.GetStartPosition(); pos;) {
        auto* pair = m_objects.GetNext(pos);
        if (pair->m_value->m_slotID == slot && pair->m_value->Find(templ, count)) found.push_back(pair->m_key);
    }
    return found;
}

uint64_t CP11ObjectList::Find(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count, uint64_t* handles,
                              uint64_t max) {
    P11Guard guard(P11Lock());
    const std::vector<uint64_t> found = FindAll(slot, templ, count);
    // Checked before the first write, so handles is either filled completely or left alone: five
    // matches with max 4 throw and store nothing.
    if (found.size() > max) P11_THROW(0xE0110004, "Out of Memory!");
    for (size_t i = 0; i < found.size(); i++) handles[i] = found[i];
    return found.size();
}

// The mask is kept on the nodes, not per slot. A slot without cached objects therefore reads as 0,
// nothing loaded, and the next search asks the token again.
uint32_t CP11ObjectList::GetLoadedTypes(uint64_t slot) {
    P11Guard guard(P11Lock());
    uint32_t types = 0;
    for (auto pos = m_objects.GetStartPosition(); pos;) {
        auto* pair = m_objects.GetNext(pos);
        if (pair->m_value->m_slotID == slot) types = pair->m_value->m_loadedTypes;
    }
    return types;
}

void CP11ObjectList::SetLoadedTypes(uint64_t slot, uint32_t types) {
    P11Guard guard(P11Lock());
    for (auto pos = m_objects.GetStartPosition(); pos;) {
        auto* pair = m_objects.GetNext(pos);
        if (pair->m_value->m_slotID == slot) pair->m_value->m_loadedTypes = types;
    }
}

uint64_t CP11ObjectList::FindObjectsInit(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count) {
    // The login query and the load talk to the monitor; the lock is held only for list work, so a
    // thread blocked on the key keeps no other thread from the list for longer than its load.
    SameKeyOrDrop(slot);
    uint32_t state = 0;
    const uint32_t rv = Access().LoginState(slot, &state);
    if (rv) P11_THROW(rv, "Get Login State Failed!");
    P11Guard guard(P11Lock());
    // Private objects need this process's own login to this key, not only the monitor's state.
    if (!p11token::OwnLoginHolds(slot, m_keys[slot], (state & 1) != 0)) state &= ~1u;
    if (!(state & 1)) Remove(slot, 0, 0x20000 | 1);  // not logged in: no private stored objects
    const uint32_t loaded = GetLoadedTypes(slot) & state;
    // Takes the private bit off the remaining nodes too. If it stayed, the search after the next
    // login would believe the private objects were loaded and would not read them.
    if (!(state & 1)) SetLoadedTypes(slot, loaded);
    // With state 3 and loaded 2, need is 1 and only the private objects are read. After a logout
    // state is 2, loaded is cut to 2 and nothing is read.
    const uint32_t need = state & ~loaded;
    QBX_TRACE(g_TokenTrace, 5, "P11 Load: Ready Loaded Type 0x%08X Need to Load 0x%08X\n", loaded, need);
    if (need) FindPrepare(slot, need);
    return ObjectFindInit(slot, templ, count);
}

void CP11ObjectList::FindPrepare(uint64_t slot, uint32_t types) {
    P11Guard guard(P11Lock());
    // Size first, so that a store larger than the usual 64 KiB is read whole and never overrun.
    uint32_t length = 0;
    // A read that failed (the key left under the load) is thrown, so that the search reports it
    // rather than finding nothing; only "does not fit" is an answer.
    uint32_t rv = Access().ReadObjectEx(slot, types, nullptr, &length);
    if (rv && rv != Ulvex::ULVEX_E_NOROOM) P11_THROW(rv, "P11 Load Failed!");
    if (rv || length == 0) return;
    // The 64 KiB minimum leaves room if the store has grown since its size was asked. got goes in
    // as the buffer's capacity and comes back as the bytes delivered, which are checked against
    // the buffer before parsing.
    std::vector<unsigned char> buffer(length > kLoadBuffer ? length : kLoadBuffer, 0);
    CWipe wipe{buffer.data(), buffer.size()};
    uint32_t got = uint32_t(buffer.size());
    rv = Access().ReadObjectEx(slot, types, buffer.data(), &got);
    if (rv && rv != Ulvex::ULVEX_E_NOROOM) P11_THROW(rv, "P11 Load Failed!");
    if (rv || got == 0) return;
    if (got > buffer.size()) P11_THROW(P11_E_RECORD, "CP11ObjectAttribute::Create Fail!");
    // Must be read before Rebuild, which removes nodes that carry the mask. Afterwards both parts
    // are written to the new nodes: 2 before and types 1 give 3.
    const uint32_t before = GetLoadedTypes(slot);
    Rebuild(slot, buffer.data(), got, types);
    SetLoadedTypes(slot, types | before);
}

// Each record has an 8-byte head, with the token index in bytes 0 and 1 and the body length in
// bytes 4 to 7, followed by the body. Stored objects of the given types are removed first, while
// objects without a token index stay.
void CP11ObjectList::Rebuild(uint64_t slot, const unsigned char* records, uint64_t length, uint32_t types) {
    P11Guard guard(P11Lock());
    Remove(slot, 0, types | 0x20000);
    uint64_t at = 0;
    while (at < length) {
        if (length - at < 8) P11_THROW(P11_E_RECORD, "CP11ObjectAttribute::Create Fail!");
        const unsigned char* head = records + at;
        uint16_t index;
        uint32_t recordLength;
        std::memcpy(&index, head, 2);
        std::memcpy(&recordLength, head + 4, 4);
        // At least 8 bytes are known to remain here, so the subtraction cannot wrap, whereas
        // adding to a huge recordLength could. With 20 bytes left, a length of 12 is accepted and
        // 13 throws.
        if (recordLength > length - at - 8) P11_THROW(P11_E_RECORD, "CP11ObjectAttribute::Create Fail!");
        QBX::CSmartPtr<CP11ObjectNode> node = CP11ObjectNode::Create();
        node->CreateFromTLV(slot, index, head + 8, recordLength);
        Add(node);
        at += 8 + uint64_t(recordLength);
    }
    RecoverContainerNameObject(slot);
    // Public keys come before private ones, because a private key copies its modulus or point from
    // the matching public key when it can.
    RecoverPublicKeyModulus(slot);
    RecoverPrivateKeyModulus(slot);
}

// There is one search for the whole process, so starting one ends the one before, whatever its
// slot. The template values are copied, and the caller may release its own once this returns. A
// null pValue is kept as an empty value.
uint64_t CP11ObjectList::ObjectFindInit(uint64_t slot, const CK_ATTRIBUTE* templ, uint64_t count) {
    P11Guard guard(P11Lock());
    ObjectFindFinal();
    m_findSlot = slot;
    m_findValues.resize(count);
    m_findTemplate.resize(count);
    for (uint64_t i = 0; i < count; i++) {
        const unsigned char* v = static_cast<const unsigned char*>(templ[i].pValue);
        const uint64_t n = v ? templ[i].ulValueLen : 0;
        m_findValues[i].assign(v, v + n);
        m_findTemplate[i] = {templ[i].type, m_findValues[i].data(), n};
    }
    m_findCursor = 0;
    m_findRunning = true;
    // This is the number of template attributes, not of matches.
    return count;
}

// The search is run again on each call and m_findCursor skips what was already handed out. Five
// matches with max 2 come back as 2, 2, 1 and then 0. Without a running search the answer is 0 and
// no error.
void CP11ObjectList::FindObejcts(uint64_t* handles, uint64_t max, uint64_t* found) {
    P11Guard guard(P11Lock());
    *found = 0;
    if (!m_findRunning) return;
    const std::vector<uint64_t> all = FindAll(m_findSlot, m_findTemplate.data(), m_findTemplate.size());
    uint64_t n = 0;
    for (uint64_t i = m_findCursor; i < all.size() && n < max; i++) handles[n++] = all[i];
    m_findCursor += n;
    *found = n;
}

void CP11ObjectList::FindObjectsFinal() { ObjectFindFinal(); }

void CP11ObjectList::ObjectFindFinal() {
    P11Guard guard(P11Lock());
    // clear() does not overwrite memory, so the copied template values are wiped first.
    for (auto& v : m_findValues) OPENSSL_cleanse(v.data(), v.size());
    m_findValues.clear();
    m_findTemplate.clear();
    m_findSlot = 0;
    m_findCursor = 0;
    m_findRunning = false;
}

// The lock must be held by the caller. Looking for class, fixed value and name first means that a
// certificate and keys sharing a name get one such object between them. The new node is only added
// to the list, not written to the token.
void CP11ObjectList::EnsureContainerNameObject(uint64_t slot, const unsigned char* name, uint64_t length) {
    unsigned long dataClass = CKO_DATA;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &dataClass, sizeof dataClass},
        {CKA_VALUE, const_cast<unsigned char*>(kNamesValue), sizeof kNamesValue},
        {CKA_VENDOR_CONTAINER_NAME, const_cast<unsigned char*>(name), length},
    };
    if (!FindAll(slot, templ, 3).empty()) return;
    QBX::CSmartPtr<CP11ObjectNode> node = CP11ObjectNode::Create();
    node->CreateFromAttr(slot, 0, templ, 3);
    Add(node);
}

void CP11ObjectList::RecoverContainerNameObject(uint64_t slot) {
    P11Guard guard(P11Lock());
    unsigned long pubClass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE byClass{CKA_CLASS, &pubClass, sizeof pubClass};
    for (uint64_t h : FindAll(slot, &byClass, 1)) {
        QBX::CBufferT<unsigned char> name;
        if (GetObject(h)->GetValue(CKA_VENDOR_CONTAINER_NAME, name))
            EnsureContainerNameObject(slot, name.GetElements(), uint64_t(name.GetLength()));
    }
}

// Fills in the modulus, or the point for an EC key, on keys that were stored without it. Keys with
// index 0 belong to no pair on the token and are skipped, as are those that already have the
// value, for which GetValue returns a length and not a negative number.
void CP11ObjectList::RecoverKeyMaterial(uint64_t slot, unsigned long objectClass) {
    unsigned long cls = objectClass;
    CK_ATTRIBUTE byClass{CKA_CLASS, &cls, sizeof cls};
    for (uint64_t h : FindAll(slot, &byClass, 1)) {
        QBX::CSmartPtr<CP11ObjectNode> node = GetObject(h);
        uint8_t index = node->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0);
        if (!index) continue;
        const unsigned long material = node->GetValue_ULong(CKA_KEY_TYPE, 0) == CKK_EC ? CKA_EC_POINT : CKA_MODULUS;
        if (node->GetValue(material, nullptr, 0, 0) >= 0) continue;
        if (objectClass == CKO_PRIVATE_KEY) {
            unsigned long pub = CKO_PUBLIC_KEY;
            CK_ATTRIBUTE pair[] = {{CKA_CLASS, &pub, sizeof pub}, {CKA_VENDOR_KEY_INDEX, &index, 1}};
            const std::vector<uint64_t> pubs = FindAll(slot, pair, 2);
            // The value is copied only if exactly one public key has this index. With none, with
            // several, or if that key has no value either, the token is asked to export it.
            if (pubs.size() == 1) {
                QBX::CBufferT<unsigned char> value;
                if (GetObject(pubs[0])->GetValue(material, value)) {
                    node->SetValue(material, value, 1);
                    continue;
                }
            }
        }
        unsigned char block[2304] = {};
        uint32_t length = sizeof block;
        // An SM2 pair has no public exponent: its public export carries the SM2 flag.
        const uint32_t rv =
            Access().ExportPairKey(slot, index, material == CKA_EC_POINT ? 0xA0000 : 0x20000, block, &length);
        if (rv) P11_THROW(rv, "Export Pair Key Failed!");
        std::vector<uint8_t> value;
        // The length is checked first, so the parser is not told to read past block.
        if (length > sizeof block || !p11token::ExportedKeyMaterial(block, length, material == CKA_EC_POINT, value))
            P11_THROW(0xE0110002, "Invalid Data!");
        node->SetValue(material, value.data(), value.size(), 1);
    }
}

void CP11ObjectList::RecoverPublicKeyModulus(uint64_t slot) {
    P11Guard guard(P11Lock());
    RecoverKeyMaterial(slot, CKO_PUBLIC_KEY);
}

void CP11ObjectList::RecoverPrivateKeyModulus(uint64_t slot) {
    P11Guard guard(P11Lock());
    RecoverKeyMaterial(slot, CKO_PRIVATE_KEY);
}

uint32_t CP11ObjectList::FindPairKeyUsed(uint64_t slot) {
    P11Guard guard(P11Lock());
    uint32_t mask = 0;
    for (unsigned long cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        CK_ATTRIBUTE byClass{CKA_CLASS, &cls, sizeof cls};
        for (uint64_t h : FindAll(slot, &byClass, 1)) {
            const uint8_t index = GetObject(h)->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0);
            // Index 1 sets bit 0 and index 32 sets bit 31. Index 0 means no pair, and a larger one
            // would shift beyond the 32 bits of the mask. Either half of a pair is enough to mark
            // it as used.
            if (index && index <= 32) mask |= 1u << (index - 1);
        }
    }
    return mask;
}

void CP11ObjectList::CreateObject(uint64_t slot, uint64_t owner, const CK_ATTRIBUTE* templ, uint64_t count,
                                  uint64_t* handle) {
    SameKeyOrDrop(slot);
    P11Guard guard(P11Lock());
    QBX::CSmartPtr<CP11ObjectNode> node = CP11ObjectNode::Create();
    node->CreateFromAttr(slot, owner, templ, count);
    const unsigned long objectClass = node->GetClass();
    if (objectClass != CKO_CERTIFICATE && objectClass != CKO_PUBLIC_KEY && objectClass != CKO_PRIVATE_KEY)
        P11_THROW(P11_E_ATTRIBUTE, "Data Invalid!");
    const bool usageSet = node->GetValue_Byte(CKA_VENDOR_KEY_USAGE, 0) != 0;
    unsigned char name[256] = {};
    uint64_t nameLength = 0;
    const unsigned char one = 1;
    // Used when the caller set a key usage and so has to supply the container name as well. The
    // length is asked for first, and a missing name or one above 256 bytes throws before anything
    // is copied.
    auto readName = [&](const char* message) {
        const int64_t n = node->GetValue(CKA_VENDOR_CONTAINER_NAME, nullptr, 0, 0);
        if (n < 0 || n > int64_t(sizeof name)) P11_THROW(P11_E_ATTRIBUTE, message);
        nameLength = uint64_t(node->GetValue(CKA_VENDOR_CONTAINER_NAME, name, sizeof name, 1));
    };
    // The name is the 16-byte MD5 of the modulus, so a certificate and keys with the same modulus
    // bytes end up under the same name without the caller linking them.
    auto deriveName = [&](const unsigned char* material, size_t length) {
        Md5(material, length, name);
        nameLength = 16;
        node->SetValue(CKA_VENDOR_KEY_USAGE, &one, 1, 1);
        node->SetValue(CKA_VENDOR_CONTAINER_NAME, name, nameLength, 1);
    };

    if (objectClass == CKO_CERTIFICATE) {
        QBX::CBufferT<unsigned char> value;
        if (!node->GetValue(CKA_VALUE, value) || value.GetLength() > 4096)
            P11_THROW(P11_E_ATTRIBUTE, "Get Attribute failed!");
        if (usageSet) {
            readName("Get Attribute Failed!");
        } else {
            unsigned char modulus[1024];
            int modulusLength = sizeof modulus;
            if (!Ossl_GetCertPublicKeyN(value.GetElements(), unsigned(value.GetLength()), modulus, &modulusLength) ||
                modulusLength <= 0)
                P11_THROW(P11_E_DATA_INVALID, "Data Invalid!");
            deriveName(modulus, size_t(modulusLength));
        }
        const uint32_t rv = Access().AppendEvent(slot, 101);
        // A lost event is only traced; the certificate is still created.
        if (rv) QBX_TRACE(g_TokenTrace, 3, "CreateObject: event not appended 0x%08X\n", rv);
    } else if (objectClass == CKO_PUBLIC_KEY) {
        if (usageSet) {
            readName("Get Attribute Failed!");
        } else {
            QBX::CBufferT<unsigned char> modulus;
            if (!node->GetValue(CKA_MODULUS, modulus) || node->GetValue(CKA_PUBLIC_EXPONENT, nullptr, 0, 0) < 0)
                P11_THROW(P11_E_ATTRIBUTE, "Get Attribute Failed!");
            // Index 0 keeps this key out of RecoverKeyMaterial and FindPairKeyUsed, since no pair
            // on the token stands behind it.
            const unsigned char zero = 0;
            node->SetValue(CKA_VENDOR_KEY_INDEX, &zero, 1, 1);
            deriveName(modulus.GetElements(), size_t(modulus.GetLength()));
        }
    } else {
        // The order is that of the import block: entry i has its length at 4 + 4 * i and its value
        // at 256 + 256 * i. CKA_PRIME_1, entry 3, has them at 16 and 1024. deriveName below counts
        // on the modulus being first.
        static const unsigned long components[8] = {CKA_MODULUS,     CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
                                                    CKA_PRIME_1,     CKA_PRIME_2,         CKA_EXPONENT_1,
                                                    CKA_EXPONENT_2,  CKA_COEFFICIENT};
        unsigned char block[2304] = {};
        // The block holds the private components, and the wipe also runs when one of the checks
        // below throws.
        CWipe wipe{block, sizeof block};
        std::memcpy(block, "ME 9", 4);
        for (int i = 0; i < 8; i++) {
            const int64_t n = node->GetValue(components[i], nullptr, 0, 0);
            if (n < 0 || n > 256) P11_THROW(P11_E_ATTRIBUTE, "GetAttribute Fail!");
            node->GetValue(components[i], block + 256 + 256 * i, 256, 1);
            WriteLe32(block + 4 + 4 * i, uint32_t(n));
        }
        if (usageSet) {
            readName("Get Attribute Failed!");
        } else {
            deriveName(block + 256, ReadLe32(block + 4));
        }
        uint32_t keyNumber = 0;
        const uint32_t rv = Access().ImportPairKey(slot, &keyNumber, 0x10000, block, sizeof block);
        // The number is kept in a single byte, with 0 meaning no pair, so only 1 to 255 will do.
        // If the import reports success with another number, 0xE0110004 is thrown.
        if (rv || keyNumber == 0 || keyNumber > 0xFF) P11_THROW(rv ? rv : 0xE0110004, "Import Pair Key Failed!");
        // Once the token has the key, the components leave the node before it is written or
        // listed. The modulus goes too; after a reload RecoverPrivateKeyModulus puts it back.
        for (unsigned long type : components) {
            CK_ATTRIBUTE a{type, nullptr, 0};
            node->RemoveAttribute(&a, 1);
        }
        const unsigned char index = uint8_t(keyNumber);
        node->SetValue(CKA_VENDOR_KEY_INDEX, &index, 1, 1);
    }
    if (node->IsToken()) {
        try {
            node->WriteToToken(Access());
        } catch (...) {
            // What a failed write left in the store is unknown here (the key may have gone
            // mid-write): the slot's objects are read again from the key next time.
            CleanCache(slot, 0);
            m_keys.erase(slot);
            throw;
        }
    }
    // Added only after the write has succeeded, so a failed write leaves no entry for an object
    // whose state on the token is unknown.
    const uint64_t h = Add(node);
    if (nameLength) EnsureContainerNameObject(slot, name, nameLength);
    *handle = h;
}

// An object without a token index is simply taken off the list. For a stored one the key pair goes
// first, then its record, then the list entry. If a token call throws, the entry stays and the
// handle remains valid.
void CP11ObjectList::DeleteObject(uint64_t handle) {
    QBX::CSmartPtr<CP11ObjectNode> node;
    {
        P11Guard guard(P11Lock());
        GetObject(handle, node);
        if (!node->m_tokenIndex) {
            Remove(handle);
            return;
        }
    }
    // Deleting a key pair waits for the key's button: the key calls run without the lock.
    const uint8_t isPrivate = node->IsPrivate();
    const uint8_t index = node->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0);
    const unsigned long objectClass = node->GetClass();
    // These flags are for the token call and differ from those of Remove: 0x10000 here means a
    // private key and 0x20000 a public key. A private key object marked private sends 0x10001, a
    // certificate that is not private just 2.
    uint32_t flags = isPrivate ? 1 : 2;
    if (objectClass == CKO_PRIVATE_KEY) flags |= 0x10000;
    if (objectClass == CKO_PUBLIC_KEY) flags |= 0x20000;
    if (objectClass == CKO_PRIVATE_KEY && index) {
        const uint32_t rv = Access().DeleteKeyPair(node->m_slotID, index);
        if (rv) P11_THROW(rv, "Delete Key Pair Failed!");
    }
    const uint32_t mask = index ? 1u << (index - 1) : 0;
    const uint32_t rv = Access().DeleteObject(node->m_slotID, flags, uint32_t(node->m_tokenIndex), mask);
    if (rv) P11_THROW(rv, "Delete Object Failed!");
    P11Guard guard(P11Lock());
    Remove(handle);
}

}  // namespace Ulvex
