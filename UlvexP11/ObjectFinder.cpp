// Searches over the module's local object list.
#include <cstring>
#include <new>

#include "CCK_Object_List.h"
#include "OsslCert.h"
#include "OsslDigest.h"
#include "TokenAdapter.h"

namespace {
// kKeyIndex has the top bit of a 32-bit type set, which is the vendor-defined range of PKCS#11, so
// it cannot collide with a standard attribute type.
enum : CK_ATTRIBUTE_TYPE { kClass = 0x0, kValue = 0x11, kId = 0x102, kModulus = 0x120, kKeyIndex = 0x80000002 };
constexpr CK_ULONG kCertificate = 1;
constexpr uint32_t kExportPublic = 0x20000;

// Relies on f.count covering filled entries alone, because each pValue up to it is deleted as the
// byte array OBJECT_FindObjectsInit allocated. Resetting pointer and count makes a second call do
// nothing.
void FreeTemplate(CK_OBJECT_FINDER& f) {
    for (CK_ULONG i = 0; i < f.count; ++i) delete[] static_cast<unsigned char*>(f.pTemplate[i].pValue);
    delete[] f.pTemplate;
    f.pTemplate = nullptr;
    f.count = 0;
}

// The length is tested before the context is created, since the update call takes a 32-bit length
// and a larger value would be cut by the cast. A digest that does not come back as exactly 20
// bytes counts as failure.
bool Sha1(const unsigned char* data, CK_ULONG length, unsigned char digest[20]) {
    OSSL_DIGEST_CTX* ctx = nullptr;
    if (length > 0xFFFFFFFFu || !Ossl_DigestInit(&ctx, OSSL_HASH_SHA1)) return false;
    Ossl_DigestUpdate(ctx, data, static_cast<unsigned>(length));
    int n = 20;
    return Ossl_DigestFinal(ctx, digest, &n) && n == 20;
}

// The identifier the template's CKA_ID is compared with: the SHA-1 of the RSA modulus of the
// certificate value (certificate searches) or of the object's modulus, fetched from the key once.
bool ComputeId(CK_OBJECT_OBJECT& o, bool certificate, unsigned char id[20]) {
    if (certificate) {
        const auto* value = o.attributes.Find(kValue);
        if (!value || !value->value || value->length > 8192) return false;
        unsigned char n[1024];
        // Goes in as the buffer size and comes back as the number of modulus bytes to hash; 1024
        // bytes hold a modulus of up to 8192 bits.
        int nLength = sizeof n;
        if (!Ossl_GetCertPublicKeyN(value->value, static_cast<unsigned>(value->length), n, &nLength)) return false;
        return Sha1(n, static_cast<CK_ULONG>(nLength), id);
    }
    const auto* modulus = o.attributes.Find(kModulus);
    if (!modulus || !modulus->value) {
        const auto* index = o.attributes.Find(kKeyIndex);
        // Index 0 means that no key pair stands behind the object, so there is nothing to export.
        if (!index || !index->value || !index->length || !index->value[0]) return false;
        unsigned char blob[TOKEN_EXPORT_SIZE];
        CK_ULONG length = 0;
        if (TOKEN_ExportPairKey(o.slot, kExportPublic, index->value[0], blob, &length) != CKR_OK) return false;
        if (length < 16 || std::memcmp(blob, "ME 3", 4) != 0) return false;
        uint32_t nLength;
        std::memcpy(&nLength, blob + 4, 4);
        // The modulus is read from one third into the blob. With a length of 384, at is 128 and
        // nLength may be 256 at most; a larger value would make the copy run past the exported
        // bytes.
        const CK_ULONG at = length / 3;
        if (nLength > length - at) return false;
        // Keeps the modulus on the object, so the next search finds it above and skips the export.
        // The second Find shows whether the attribute was really stored.
        o.attributes.Add({kModulus, blob + at, nLength}, true);
        modulus = o.attributes.Find(kModulus);
        if (!modulus || !modulus->value) return false;
    }
    return Sha1(modulus->value, modulus->length, id);
}

// Counts satisfied template entries and compares the sum with f.count, so an empty template
// matches every object. The object is not const because ComputeId may add a modulus to it.
bool Matches(CK_OBJECT_OBJECT& o, const CK_OBJECT_FINDER& f) {
    CK_ULONG count = 0;
    bool wantsId = false, certificate = false;
    const CK_ATTRIBUTE* idEntry = nullptr;
    for (CK_ULONG i = 0; i < f.count; ++i) {
        const CK_ATTRIBUTE& t = f.pTemplate[i];
        if (t.type == kId) {
            wantsId = true;
            idEntry = &t;
        }
        // The class comes from the template, not from the object, and selects the source of the
        // identifier. The bytes are copied out because the template value is a plain byte array
        // with no alignment promise.
        if (t.type == kClass && t.pValue && t.ulValueLen == sizeof(CK_ULONG)) {
            CK_ULONG cls;
            std::memcpy(&cls, t.pValue, sizeof cls);
            certificate = cls == kCertificate;
        }
        for (const auto* n = o.attributes.Head(); n; n = n->next) {
            if (n->type != t.type || n->length != t.ulValueLen) continue;
            // Two empty values match by type and length alone; otherwise both pointers must be
            // present before memcmp may read them.
            if (n->length == 0 || (n->value && t.pValue && std::memcmp(n->value, t.pValue, n->length) == 0)) ++count;
        }
    }
    // Waits until the loop is over because a CKA_CLASS entry may come after CKA_ID in the
    // template, and ComputeId needs to know the class.
    if (wantsId) {
        unsigned char id[20];
        // Length and pointer are tested first, so an identifier that cannot equal a SHA-1 digest
        // never costs an export from the key.
        if (idEntry->ulValueLen == 20 && idEntry->pValue && ComputeId(o, certificate, id) &&
            std::memcmp(id, idEntry->pValue, 20) == 0)
            ++count;
    }
    return count == f.count;
}
}  // namespace

// Starts a search by copying the template deeply, so the caller may release its own between calls.
// A search still active is ended first; otherwise its copy would leak.
CK_RV OBJECT_FindObjectsInit(CK_OBJECT_FINDER& finder, CK_SLOT_ID slot, const CK_ATTRIBUTE* pTemplate, CK_ULONG n) {
    if (!pTemplate && n) return CKR_ARGUMENTS_BAD;
    if (finder.active) OBJECT_FindObjectsFinal(finder);
    finder.pTemplate = new (std::nothrow) CK_ATTRIBUTE[n ? n : 1];
    if (!finder.pTemplate) return CKR_HOST_MEMORY;
    for (CK_ULONG i = 0; i < n; ++i) {
        const CK_ATTRIBUTE& a = pTemplate[i];
        unsigned char* copy = nullptr;
        if (a.pValue) {
            copy = new (std::nothrow) unsigned char[a.ulValueLen ? a.ulValueLen : 1];
            if (!copy) {
                // Entries from i on are not filled yet, so the count is cut before freeing: a
                // failure at i = 2 releases the values of entries 0 and 1.
                finder.count = i;
                FreeTemplate(finder);
                return CKR_HOST_MEMORY;
            }
            if (a.ulValueLen) std::memcpy(copy, a.pValue, a.ulValueLen);
        }
        finder.pTemplate[i] = {a.type, copy, a.ulValueLen};
    }
    finder.count = n;
    finder.slot = slot;
    finder.cursor = m_ObjectList.Head();
    finder.active = true;
    return CKR_OK;
}

CK_RV OBJECT_FindObjects(CK_OBJECT_FINDER& finder, CK_OBJECT_HANDLE_PTR phObjects, CK_ULONG max, CK_ULONG* pulFound) {
    if (!pulFound) return CKR_ARGUMENTS_BAD;
    *pulFound = 0;
    // The list may have changed since the last call, so the remembered node is looked up before it
    // is followed. A finished, inactive or orphaned search answers CKR_OK with nothing found.
    if (!finder.active || !finder.cursor || !m_ObjectList.HasNode(finder.cursor)) return CKR_OK;
    auto* n = finder.cursor;
    for (; n; n = n->next) {
        if (n->object->slot != finder.slot) continue;
        // Stops before the node is tested, so the cursor rests on an unexamined object and the
        // next call begins there. Five matches with max 2 come back as 2, 2 and 1.
        if (*pulFound >= max) break;
        if (!Matches(*n->object, finder)) continue;
        if (phObjects) phObjects[*pulFound] = n->object->handle;
        ++*pulFound;
    }
    finder.cursor = n;
    return CKR_OK;
}

CK_RV OBJECT_FindObjectsFinal(CK_OBJECT_FINDER& finder) {
    FreeTemplate(finder);
    finder.slot = 0;
    finder.cursor = nullptr;
    finder.active = false;
    return CKR_OK;
}

// Runs a whole search in one call. Matches beyond max are dropped, because the finder and its
// cursor end with the function.
CK_RV OBJECT_FindOjbect(CK_SLOT_ID slot, const CK_ATTRIBUTE* pTemplate, CK_ULONG n, CK_OBJECT_HANDLE_PTR phObjects,
                        CK_ULONG max, CK_ULONG* pulFound) {
    CK_OBJECT_FINDER finder;
    CK_RV rv = OBJECT_FindObjectsInit(finder, slot, pTemplate, n);
    if (rv == CKR_OK) OBJECT_FindObjects(finder, phObjects, max, pulFound);
    OBJECT_FindObjectsFinal(finder);
    return rv;
}
