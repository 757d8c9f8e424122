// CP11Inter: loading, sessions, login, information and the readers of a container.
#include "P11Inter.h"

#include <vector>

#include "InsideP11Load.h"
#include "P11Template.h"
#include "token/P11Token.h"

using namespace Ulvex;

// Returns from the calling method itself, so it can open only a method that returns CK_RV.
// IsLogin, which returns bool, tests m_list on its own.
#define NEED_MODULE() \
    if (!m_list) return CKR_GENERAL_ERROR

// Slot 0 leaves the object without a module, for a later Init and OpenSession. Any other slot
// takes the list from List(), which never loads, so an Init somewhere in the process must have
// succeeded first. The open's status is not kept; a failure shows only in later calls that use
// m_session.
CP11Inter::CP11Inter(CK_SLOT_ID slot) {
    if (slot == 0) return;
    m_list = CInsideP11Load::List();
    if (m_list) m_list->C_OpenSession(slot, P11_CLIENT_SESSION_FLAGS, nullptr, nullptr, &m_session);
}

// Binds the process-wide list and opens no session. Once a module is loaded, path no longer
// matters: every later Init gets the first module's list.
CK_RV CP11Inter::Init(const char* path) {
    m_list = CInsideP11Load::Init(path);
    return m_list ? CKR_OK : CKR_GENERAL_ERROR;
}

// CK_TRUE restricts the answer to slots with a token present. As PKCS#11 defines it, a null list
// asks for the count alone.
CK_RV CP11Inter::GetSlotList(CK_SLOT_ID* list, CK_ULONG* count) {
    NEED_MODULE();
    return m_list->C_GetSlotList(CK_TRUE, list, count);
}

// The new handle overwrites m_session, so close a session that is still open first, or its handle
// is lost.
CK_RV CP11Inter::OpenSession(CK_SLOT_ID slot) {
    NEED_MODULE();
    return m_list->C_OpenSession(slot, P11_CLIENT_SESSION_FLAGS, nullptr, nullptr, &m_session);
}

// The handle is cleared even when the close fails; 0 is never a valid PKCS#11 session, so later
// calls cannot reach the old one.
CK_RV CP11Inter::CloseSession() {
    NEED_MODULE();
    const CK_RV rv = m_list->C_CloseSession(m_session);
    m_session = 0;
    return rv;
}

// Asks the module each time instead of keeping a flag, because PKCS#11 shares the login among all
// of the application's sessions with a token: another session may have logged in or out. A
// security officer's login gives false, as does any failure.
bool CP11Inter::IsLogin() {
    if (!m_list) return false;
    CK_SESSION_INFO info{};
    if (m_list->C_GetSessionInfo(m_session, &info) != CKR_OK) return false;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

// An existing login counts as success, so a caller may log in again without asking IsLogin first.
CK_RV CP11Inter::Login(const tag_H_DATA& pin) {
    NEED_MODULE();
    const CK_RV rv = m_list->C_Login(m_session, CKU_USER, pin.data, pin.length);
    return rv == CKR_USER_ALREADY_LOGGED_IN || rv == 0x104 ? CKR_OK : rv;
}

// Ends the login for every session this application has with the token, not just for m_session.
CK_RV CP11Inter::Logout() {
    NEED_MODULE();
    return m_list->C_Logout(m_session);
}

CK_RV CP11Inter::SetPIN(const tag_H_DATA& oldPin, const tag_H_DATA& newPin) {
    NEED_MODULE();
    return m_list->C_SetPIN(m_session, oldPin.data, oldPin.length, newPin.data, newPin.length);
}

CK_RV CP11Inter::GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    NEED_MODULE();
    return m_list->C_GetTokenInfo(slot, info);
}

// Goes through the token library by slot number, so it needs the module loaded but no open
// session. A null config succeeds without asking the key.
CK_RV CP11Inter::GetDeviceInfo(uint32_t slot, _S_DEV_CONFIG* config) {
    NEED_MODULE();
    return config ? CK_RV(P11_TOKEN_GetTokenInfo(slot, nullptr, config)) : CK_RV(CKR_OK);
}

CK_RV CP11Inter::GetEncodeType(uint32_t slot, uint32_t* value) {
    NEED_MODULE();
    if (!value) return CKR_OK;
    *value = 0;  // the key answers one byte
    return P11_TOKEN_ManTokenParam(slot, 24, value);
}

// Only a key whose customId begins with these four bytes is sent the parameter call; any other
// gets 0xE011FFFF before anything is sent. A failed information read returns its own status.
CK_RV CP11Inter::HipVerifyPin(uint32_t slot) {
    NEED_MODULE();
    _S_DEV_CONFIG config{};
    const uint32_t rv = P11_TOKEN_GetTokenInfo(slot, nullptr, &config);
    if (rv) return rv;
    if (std::memcmp(config.customId, "K7M2", 4) != 0) return 0xE011FFFF;
    uint32_t one = 1;
    return P11_TOKEN_ManTokenParam(slot, 111, &one);
}

// Lists the container names held by the marker data objects, each name once and in the order
// found. Each record is the length, then the name's bytes. At most 100 objects are looked at.
CK_RV CP11Inter::EnumNames(tag_H_DATA& out) {
    NEED_MODULE();
    P11Finder find{*this};
    static const char kNames[] = "ulvex-names";
    P11Template t;
    // sizeof counts the terminating zero, so the value searched for is 12 bytes: 11 characters and
    // the zero. Objects stored without that zero would not match.
    t.ulong(CKA_CLASS, CKO_DATA).text(CKA_VALUE, kNames, sizeof kNames);
    CK_OBJECT_HANDLE h[100];
    CK_ULONG n = 0;
    if (CK_RV rv = find.find(t, h, 100, &n)) return rv;
    std::vector<std::vector<unsigned char>> seen;
    P11RecordList list(out);
    for (CK_ULONG i = 0; i < n; ++i) {
        unsigned char name[128];
        CK_ULONG length = sizeof name;
        // An object whose name cannot be read is left out, and the others are still listed.
        if (find.read(h[i], CKA_VENDOR_CONTAINER_NAME, name, &length) != CKR_OK) continue;
        std::vector<unsigned char> v(name, name + length);
        bool dup = false;
        for (const auto& s : seen) dup = dup || s == v;
        if (dup) continue;
        seen.push_back(v);
        list.be16(length);
        list.put(name, length);
    }
    return list.finish();
}

// The private key must exist; everything else is optional, and a null pointer skips that part.
// Values are stored as they are read, so alg, pairType and index may already be set when a later
// public-key step returns an error.
CK_RV CP11Inter::GetContainerState(const tag_H_DATA& name, uint8_t spec, uint8_t* index, uint32_t* alg,
                                   uint32_t* pairType, tag_H_DATA* pubKey, tag_H_DATA* cert) {
    NEED_MODULE();
    P11Finder find{*this};
    CK_OBJECT_HANDLE key;
    if (CK_RV rv = find.one(CKO_PRIVATE_KEY, spec, name, &key)) return rv;

    uint64_t keyType = 0;
    CK_ULONG length = sizeof keyType;
    find.read(key, CKA_KEY_TYPE, &keyType, &length);
    // Every type other than CKK_EC is reported as 1, and the public value is then read as a
    // modulus.
    const bool sm2 = keyType == CKK_EC;
    if (alg) *alg = sm2 ? 2 : 1;
    if (pairType) {
        uint32_t value = 0;
        length = sizeof value;
        *pairType = find.read(key, CKA_VENDOR_KEY_PAIR_TYPE, &value, &length) == CKR_OK ? value : 0;
    }
    if (index) {
        length = 1;
        find.read(key, CKA_VENDOR_KEY_INDEX, index, &length);
    }
    if (pubKey && pubKey->data) {
        // The public value is the private key's own when the key carries it, else its pair's.
        unsigned char value[512];
        length = sizeof value;
        CK_RV rv = find.read(key, sm2 ? CKA_EC_POINT : CKA_MODULUS, value, &length);
        CK_OBJECT_HANDLE pub;
        if (rv != CKR_OK || length == 0) {
            // The first read used length for its answer, so the full capacity must be restored
            // before reading again.
            length = sizeof value;
            rv = find.one(CKO_PUBLIC_KEY, spec, name, &pub);
            if (rv == CKR_OK) rv = find.read(pub, sm2 ? CKA_EC_POINT : CKA_MODULUS, value, &length);
            if (rv) return rv;
        }
        const unsigned char* from = value;
        // An SM2 point comes back as its 64 bytes X || Y; the uncompressed-point marker goes when
        // the key stored one (the enrolment stores the point as the key made it, without it).
        if (sm2 && length == 65 && value[0] == 0x04) ++from, --length;
        // Checked after the marker is dropped, so a 64-byte buffer is enough for a point stored as
        // 65 bytes.
        if (length > pubKey->length) return CKR_BUFFER_TOO_SMALL;
        std::memcpy(pubKey->data, from, length);
        pubKey->length = length;
    }
    if (cert && cert->data) {
        // length is both capacity and answer. Zeroing it first makes a missing or unreadable
        // certificate show as length 0 while the call still returns CKR_OK.
        const uint64_t capacity = cert->length;
        cert->length = 0;
        P11Template ct;
        ct.object(CKO_CERTIFICATE, spec, name);
        CK_OBJECT_HANDLE h[2];
        CK_ULONG n = 0;
        if (find.find(ct, h, 2, &n) == CKR_OK && n > 0) {
            tag_H_DATA into{cert->data, capacity};
            if (find.read(h[0], CKA_VALUE, into) == CKR_OK) cert->length = into.length;
        }
    }
    return CKR_OK;
}

// With both outputs null this only tests that the public key exists. A failed modulus read returns
// before the exponent is touched.
CK_RV CP11Inter::GetPubKeyInfo(const tag_H_DATA& name, uint8_t spec, tag_H_DATA* modulus, tag_H_DATA* exponent) {
    NEED_MODULE();
    P11Finder find{*this};
    CK_OBJECT_HANDLE key;
    if (CK_RV rv = find.one(CKO_PUBLIC_KEY, spec, name, &key)) return rv;
    if (!modulus && !exponent) return CKR_OK;
    if (modulus)
        if (CK_RV rv = find.read(key, CKA_MODULUS, *modulus)) return rv;
    if (exponent) return find.read(key, CKA_PUBLIC_EXPONENT, *exponent);
    return CKR_OK;
}

// Searches by name alone, so objects of every key usage count. The three pointers must not be
// null, and the flags mean something only when CKR_OK is returned.
CK_RV CP11Inter::ContainerObjects(const tag_H_DATA& name, bool* privateKey, bool* publicKey, bool* certificate) {
    NEED_MODULE();
    P11Finder find{*this};
    P11Template t;
    t.data(CKA_VENDOR_CONTAINER_NAME, name);
    constexpr CK_ULONG kRoom = 16;
    CK_OBJECT_HANDLE h[kRoom];
    CK_ULONG n = 0;
    if (CK_RV rv = find.find(t, h, kRoom, &n)) return rv;
    // A container fuller than the room is taken to hold every kind.
    *privateKey = *publicKey = *certificate = n == kRoom;
    // The loop only ever turns flags on, so the true values set for a full container (n of 16)
    // survive it.
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_ULONG cls = ~0ul, length = sizeof cls;
        if (CK_RV rv = find.read(h[i], CKA_CLASS, &cls, &length)) return rv;
        *privateKey = *privateKey || cls == CKO_PRIVATE_KEY;
        *publicKey = *publicKey || cls == CKO_PUBLIC_KEY;
        *certificate = *certificate || cls == CKO_CERTIFICATE;
    }
    return CKR_OK;
}

// True for statuses that tell of a lost device or session rather than of the object asked for;
// CKR_OK and all others give false.
bool CP11Inter::KeyUnreadable(CK_RV rv) {
    switch (rv) {
    case CKR_DEVICE_ERROR: case CKR_DEVICE_REMOVED: case CKR_SESSION_HANDLE_INVALID:
    case 0xB0:  // CKR_SESSION_CLOSED
    case 0xE0:  // CKR_TOKEN_NOT_PRESENT
        return true;
    default: return false;
    }
}

CK_RV CP11Inter::GetKeyPairId(const tag_H_DATA& name, uint8_t spec, uint8_t* index) {
    NEED_MODULE();
    P11Finder find{*this};
    CK_OBJECT_HANDLE key;
    if (CK_RV rv = find.one(CKO_PRIVATE_KEY, spec, name, &key)) return rv;
    CK_ULONG length = 1;
    return find.read(key, CKA_VENDOR_KEY_INDEX, index, &length);
}

// The subject comes first, so a subject buffer that is too small returns before cert is written. A
// subject with null data receives the length only.
CK_RV CP11Inter::ExportCert(const tag_H_DATA& name, uint8_t spec, tag_H_DATA& cert, tag_H_DATA* subject) {
    NEED_MODULE();
    P11Finder find{*this};
    CK_OBJECT_HANDLE h;
    if (CK_RV rv = find.one(CKO_CERTIFICATE, spec, name, &h)) return rv;
    if (subject) {
        unsigned char value[512];
        CK_ULONG length = sizeof value;
        if (CK_RV rv = find.read(h, CKA_SUBJECT, value, &length)) return rv;
        if (subject->data && length > subject->length) return CKR_BUFFER_TOO_SMALL;
        if (subject->data) std::memcpy(subject->data, value, length);
        subject->length = length;
    }
    return find.read(h, CKA_VALUE, cert);
}

// Builds two parallel lists: record i of names belongs to record i of certs. A name record is
// usage, one length byte and the name, so usage 1 with "abc" gives 1, 3, a, b, c. Any failed read
// ends the call, since skipping one object's half would shift the pairing.
CK_RV CP11Inter::GetUlvexCerts(tag_H_DATA& names, tag_H_DATA& certs) {
    NEED_MODULE();
    P11Finder find{*this};
    P11Template t;
    t.ulong(CKA_CLASS, CKO_CERTIFICATE);
    CK_OBJECT_HANDLE h[100];
    CK_ULONG n = 0;
    if (CK_RV rv = find.find(t, h, 100, &n)) return rv;
    P11RecordList nameList(names), certList(certs);
    for (CK_ULONG i = 0; i < n; ++i) {
        unsigned char der[2048], name[256];
        uint8_t usage = 0;
        CK_ULONG derLength = sizeof der, usageLength = 1, nameLength = sizeof name;
        if (CK_RV rv = find.read(h[i], CKA_VALUE, der, &derLength)) return rv;
        if (CK_RV rv = find.read(h[i], CKA_VENDOR_KEY_USAGE, &usage, &usageLength)) return rv;
        if (CK_RV rv = find.read(h[i], CKA_VENDOR_CONTAINER_NAME, name, &nameLength)) return rv;
        nameList.byte(usage);
        nameList.byte(static_cast<uint8_t>(nameLength));
        nameList.put(name, nameLength);
        certList.be16(derLength);
        certList.put(der, derLength);
    }
    // Both lists are finished before either status is looked at; when both fail, the names' status
    // is returned.
    const CK_RV a = nameList.finish(), b = certList.finish();
    return a ? a : b;
}

// The data objects of one key usage, as two lists paired by position like those of GetUlvexCerts,
// but with be16 lengths in both.
CK_RV CP11Inter::EnumObjects(uint8_t spec, tag_H_DATA& subjects, tag_H_DATA& names) {
    NEED_MODULE();
    P11Finder find{*this};
    P11Template t;
    t.ulong(CKA_CLASS, CKO_DATA).byte(CKA_VENDOR_KEY_USAGE, spec);
    CK_OBJECT_HANDLE h[100];
    CK_ULONG n = 0;
    if (CK_RV rv = find.find(t, h, 100, &n)) return rv;
    P11RecordList subjectList(subjects), nameList(names);
    for (CK_ULONG i = 0; i < n; ++i) {
        unsigned char subject[1024], name[1024];
        CK_ULONG subjectLength = sizeof subject, nameLength = sizeof name;
        if (CK_RV rv = find.read(h[i], CKA_SUBJECT, subject, &subjectLength)) return rv;
        if (CK_RV rv = find.read(h[i], CKA_VENDOR_CONTAINER_NAME, name, &nameLength)) return rv;
        subjectList.be16(subjectLength);
        subjectList.put(subject, subjectLength);
        nameList.be16(nameLength);
        nameList.put(name, nameLength);
    }
    const CK_RV a = subjectList.finish(), b = nameList.finish();
    return a ? a : b;
}

// Unless both outputs are given, this only tests that the object exists and reads nothing.
CK_RV CP11Inter::ReadObject(const tag_H_DATA& name, uint8_t spec, tag_H_DATA* value, tag_H_DATA* subject) {
    NEED_MODULE();
    P11Finder find{*this};
    CK_OBJECT_HANDLE h;
    if (CK_RV rv = find.one(CKO_DATA, spec, name, &h)) return rv;
    if (!value || !subject) return CKR_OK;
    if (CK_RV rv = find.read(h, CKA_SUBJECT, *subject)) return rv;
    return find.read(h, CKA_VALUE, *value);
}

// Needs no session. Without CKF_DONT_BLOCK in flags the calling thread waits until a slot changes;
// with it, CKR_NO_EVENT comes back at once when nothing happened.
CK_RV CP11Inter::WaitforSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved) {
    NEED_MODULE();
    return m_list->C_WaitForSlotEvent(flags, slot, reserved);
}
