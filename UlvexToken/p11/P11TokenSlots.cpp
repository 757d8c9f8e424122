// P11_TOKEN_ functions of the library context, slots, token information and events.
#include <cstring>

#include "P11OwnLogin.h"
#include "P11Token.h"
#include "P11TokenFrame.h"
#include "P11TokenState.h"
#include "SlotAutoConnectAndLock.h"
#include "UlvexSocketIns.h"
#include "UlvexT.h"

using namespace Ulvex;
using namespace p11token;

namespace {

// Starts and ends the library context, reads slot, key and token information, and passes events
// on. The P11_TOKEN_ functions run their bodies inside Frame, and for the most part hand the
// request to a UlvexT_ call and shape its answer for the caller. ContextInit and WaitEvent share
// the process's event offset, which moves on only when their call succeeds. InitToken and
// CleanCache both drop cached objects, and InitToken also appends an event for those who wait.
enum : unsigned { MAX_SLOTS = 10, TOKEN_INFO_AT = 168, TOKEN_FLAGS_AT = 96 };

// Token-information flags from one PIN's maximum and remaining tries.
uint32_t PinFlags(const uint8_t* pinInfo, uint32_t low, uint32_t locked, uint32_t finalTry) {
    // The three tests are independent, so flags add up. With a maximum of 10, 1 try left gives low
    // and finalTry, 0 left gives low and locked, and 10 left gives none.
    const uint8_t max = pinInfo[1], left = pinInfo[2];
    uint32_t flags = 0;
    if (left < max) flags |= low;
    if (left == 0) flags |= locked;
    if (left == 1) flags |= finalTry;
    return flags;
}

}  // namespace

uint32_t P11_TOKEN_ContextInit() {
    return Frame("P11_TOKEN_ContextInit", [] {
        uint32_t offset = EventOffset();
        const uint32_t r = static_cast<uint32_t>(UlvexT_ContextInit(&offset));
        // A failed start leaves the stored offset as it was, so a later wait does not continue
        // from a value the failed call may have written.
        if (r == 0) SetEventOffset(offset);
        QBX_TRACE(g_TokenTrace, 3, "P11_TOKEN_ContextInit Error=%08X\n", r);
        return r;
    });
}

uint32_t P11_TOKEN_ContextFinal() {
    return Frame("P11_TOKEN_ContextFinal", [] {
        // The result goes to the trace alone; the caller gets 0 even when the call reports an
        // error.
        const uint32_t r = static_cast<uint32_t>(UlvexT_ContextFinal());
        QBX_TRACE(g_TokenTrace, 3, "P11_TOKEN_ContextFinal Error=%08X\n", r);
        return 0u;
    });
}

uint32_t p11token::ReadKeyAndLoginState(uint32_t slot, P11_KEY_IDENTITY* identity, uint32_t* state) {
    if (!identity || slot == 0) throw QBX::CQbxException(ULVEX_E_BADARG);
    CUlvexSocketIns conn;
    // Declared after conn, so it is destroyed first and still has a live connection when it goes.
    CSlotAutoConnectAndLock lock(&conn, slot);
    ULVEX_SLOT_STATE s;
    conn.GetSlotState(&s);
    *identity = s.key;
    if (state) *state = (s.loginFlags & ULVEX_LOGIN_USER) ? 3 : 2;
    return 0;
}

uint32_t P11_TOKEN_GetKeyIdentity(uint32_t slot, P11_KEY_IDENTITY* identity) {
    return Frame("P11_TOKEN_GetKeyIdentity", [&] { return p11token::ReadKeyAndLoginState(slot, identity, nullptr); });
}

uint32_t P11_TOKEN_GetSlotList(uint8_t, uint64_t* slots, uint64_t* count) {
    return Frame(
        "P11_TOKEN_GetSlotList",
        [&] {
            QBX_TRACE(g_TokenTrace, 5, "<Function %s Entry>\n", "P11_TOKEN_GetSlotList");
            if (!count) throw QBX::CQbxException(ULVEX_E_BADARG);
            uint32_t ids[MAX_SLOTS] = {}, n = MAX_SLOTS;
            const uint32_t r = static_cast<uint32_t>(UlvexT_GetSlotList(0, ids, &n));
            QBX_TRACE(g_TokenTrace, 3, "P11_TOKEN_GetSlotList Error=%08X\n", r);
            if (r) return r;
            // The count comes back from the call, so it is capped to keep the copy loop inside
            // ids.
            if (n > MAX_SLOTS) n = MAX_SLOTS;
            if (slots) {
                // With 3 slots and room for 2, count becomes 3 and no slot is written, so the
                // caller can retry with enough room.
                if (*count < n) {
                    *count = n;
                    return static_cast<uint32_t>(P11_E_SMALLBUFFER);
                }
                // The ids widen from 32 to 64 bits, so they are copied one by one and not as a
                // block.
                for (uint32_t i = 0; i < n; ++i) slots[i] = ids[i];
            }
            *count = n;
            return 0u;
        },
        true);
}

uint32_t P11_TOKEN_GetSlotInfo(uint32_t slot, P11_SLOT_INFO* info) {
    return Frame(
        "P11_TOKEN_GetSlotInfo",
        [&] {
            if (!info) throw QBX::CQbxException(ULVEX_E_BADARG);
            std::memset(info->slotDescription, 0, sizeof info->slotDescription);
            std::memcpy(info->slotDescription, "Ulvex", 5);
            std::memset(info->manufacturerID, 0, sizeof info->manufacturerID);
            std::memcpy(info->manufacturerID, "Halvinor Corporation", 20);
            _S_DEV_CONFIG config{};
            uint32_t r = 0;
            // The exception is held back as a code so that the flags below are still set; it is
            // thrown again afterwards, with info already filled in.
            try {
                r = static_cast<uint32_t>(UlvexT_GetDeviceInfo(slot, 0, &config));
            } catch (const QBX::CQbxException& e) {
                r = e.GetCode();
            }
            // Without a key the slot is still a removable hardware slot; only "present" is off.
            info->flags = r == 0 ? 7 : 6;
            if (r) throw QBX::CQbxException(r);
            return 0u;
        },
        true);
}

uint32_t P11_TOKEN_GetTokenInfo(uint32_t slot, uint8_t* info, _S_DEV_CONFIG* config) {
    return Frame(
        "P11_TOKEN_GetTokenInfo",
        [&] {
            if (!config) throw QBX::CQbxException(ULVEX_E_BADARG);
            Check(static_cast<uint32_t>(UlvexT_GetDeviceInfo(slot, 0, config)));
            if (info) {
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(config);
                std::memcpy(info, bytes + TOKEN_INFO_AT, P11_TOKEN_INFO_SIZE);
                uint32_t flags;
                // The flags are copied out and back because info is a plain byte buffer with no
                // promised alignment.
                std::memcpy(&flags, info + TOKEN_FLAGS_AT, 4);
                flags |= 0x40C;
                flags |= PinFlags(config->soPinInfo, 0x100000, 0x400000, 0x200000);
                // The user PIN's bits are the SO PIN's shifted down by four: a user PIN with 1 of
                // 10 tries left adds 0x30000, an SO PIN in that state 0x300000.
                flags |= PinFlags(config->userPinInfo, 0x10000, 0x40000, 0x20000);
                std::memcpy(info + TOKEN_FLAGS_AT, &flags, 4);
            }
            return 0u;
        },
        true);
}

uint32_t P11_TOKEN_InitToken(uint32_t slot, _S_DEV_INITINFO* info) {
    return Frame("P11_TOKEN_InitToken", [&] {
        Check(static_cast<uint32_t>(UlvexT_InitToken(slot, info)));
        // The cache is dropped before the event is appended, so a thread of this process woken by
        // the event does not find the objects cached before.
        DropObjectCache(slot, 3);
        _ULVEX_EVENT_INFO event{};
        event.type = DATA_INITTOKEN;
        event.slotId = slot;
        // The result is not looked at: the token is already initialised, and a lost event does not
        // turn that into an error.
        P11_TOKEN_AppendEvent(&event);
        return 0u;
    });
}

uint32_t P11_TOKEN_CleanCache(uint32_t slot, uint32_t types) {
    return Frame("P11_TOKEN_CleanCache", [&] {
        DropObjectCache(slot, types);
        return 0u;
    });
}

uint32_t P11_TOKEN_AppendEvent(_ULVEX_EVENT_INFO* record) {
    return Frame("P11_TOKEN_AppendEvent", [&] {
        if (!record) return static_cast<uint32_t>(ULVEX_E_BADARG);
        return static_cast<uint32_t>(UlvexT_AppendEventInfo(0, record));
    });
}

uint32_t P11_TOKEN_WaitEvent(uint32_t mode, uint32_t filter, _ULVEX_EVENT_INFO* record) {
    return Frame("P11_TOKEN_WaitEvent", [&] {
        if (!record) return static_cast<uint32_t>(ULVEX_E_BADARG);
        // The offset is copied out and back under the lock; the wait itself runs without it.
        uint32_t offset = EventOffset();
        const uint32_t r = static_cast<uint32_t>(UlvexT_WaitForEvent(mode, filter, record, &offset));
        // After a failed wait the offset stays put, so the next wait starts from the same
        // position.
        if (r == 0) SetEventOffset(offset);
        return r;
    });
}
