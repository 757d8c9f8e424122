// UlvexT_ functions of the monitor's control socket, the device and its parameters.
#include <algorithm>
#include <cstring>

#include "UlvexT.h"
#include "UlvexTCall.h"

using namespace Ulvex;
using namespace ulvext;

namespace {

// Functions that reach the monitor or a key open a CCall for one slot, send their command over it
// and let its destructor close the connection on every exit. Work that belongs to no single key
// uses slot 0. A failed status given to Check leaves as an exception, while StatusOf turns
// returned and thrown failures into a plain value for steps whose failure is tolerated or
// translated. Parameter commands load the configuration first, because the device command takes it
// as an argument.
enum : uint32_t { PARAM_NOTHING = 100102, PARAM_LOGIN_STATE = 100001, PARAM_LABEL = 1, PARAM_PIN_ON_KEY = 111 };

// The buffer size that the exported call promises for a parameter whose reply length varies; 0 for
// the others, whose layouts are fixed.
uint32_t ParamDataSize(uint32_t id) {
    switch (id) {
        // Four bytes of total and eight entries of 4 + 256 bytes make 2084 bytes.
        case 13: case 14: return ULVEXT_PARAM_LIST8_SIZE;
        case 15: return ULVEXT_PARAM_CHALLENGE_SIZE;
        case 17: return ULVEXT_PARAM_LIST6_SIZE;
        case 19: return ULVEXT_PARAM_RECORD_SIZE;
        case 203: return ULVEXT_PARAM_SHORT_SIZE;
        default: return 0;
    }
}

}  // namespace

long UlvexT_ContextInit(uint32_t* offset) {
    CCall call(0);
    // The status is dropped, so a failed command still gives the caller 0.
    StatusOf([&] { return call.conn.Ulvex_ContextInit(offset); });
    return 0;
}

long UlvexT_ContextFinal() { return 0; }

long UlvexT_AddCertToSystem() { return 0; }

long UlvexT_GetSlotList(uint32_t, uint32_t* ids, uint32_t* count) {
    {
        // The inner block closes the slot 0 connection before any key is connected below.
        CCall call(0);
        Check(call.conn.Ulvex_GetReaderList(ids, count));
    }
    if (ids && count) {
        for (uint32_t i = 0; i < *count; ++i) {
            // A key that fails here is skipped, so it neither stops the others nor spoils the list
            // already filled.
            try {
                CCall key(ids[i]);
                key.conn.Ulvex_SetSignWay();
            } catch (const QBX::CQbxException&) {
            }
        }
    }
    return 0;
}

long UlvexT_AppendEventInfo(uint32_t, _ULVEX_EVENT_INFO* record) {
    if (!record) Throw(ULVEX_E_BADARG);
    CCall call(0);
    Check(call.conn.Ulvex_AppendEventInfo(0, record));
    return 0;
}

long UlvexT_WaitForEvent(uint32_t mode, uint32_t filter, _ULVEX_EVENT_INFO* record, uint32_t* offset) {
    if (!record) Throw(ULVEX_E_BADARG);
    CCall call(0);
    // Whatever the failure was, the caller sees only the no-event code.
    if (StatusOf([&] { return call.conn.Ulvex_WaitForEvent(mode, filter, record, offset); }))
        Throw(ULVEX_E_NOEVENT);
    return 0;
}

long UlvexT_InitToken(uint32_t slot, _S_DEV_INITINFO* info) {
    if (!info) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.Config();
    Check(call.conn.Ulvex_InitDevice(&call.config, info));
    StatusOf([&] { return call.conn.SetPinFlags(0); });
    StatusOf([&] { return call.conn.CleanCacheInServer(); });
    uint32_t r = call.ClearFirstPinFlag();
    if (info->labelLength) {
        if (!info->label) Throw(ULVEX_E_BADARG);
        unsigned char label[32];
        // The label is a fixed 32 bytes without a terminator: 5 bytes of text leave 27 spaces, and
        // longer text is cut.
        std::memset(label, 0x20, sizeof label);
        std::memcpy(label, info->label, std::min<uint32_t>(info->labelLength, 32));
        r = StatusOf([&] { return call.conn.Ulvex_DeviceParam(&call.config, PARAM_LABEL, label); });
    }
    Check(r);
    return 0;
}

long UlvexT_ClearToken(uint32_t slot, uint32_t resetLabel) {
    CCall call(slot);
    unsigned char zero[TOKEN_HEADER_SIZE] = {};
    CSocketStoreFiles files(call.conn);
    // A failed write leaves the store as it was; the caller is told.
    if (uint32_t r = files.Update(TOKEN_HEADER_FILE, 0, sizeof zero, zero)) return r;
    // The header is already cleared, so a failed label reset does not change the result.
    if (resetLabel) {
        StatusOf([&] {
            call.Config();
            unsigned char label[32];
            std::memset(label, 0x20, sizeof label);
            return call.conn.Ulvex_DeviceParam(&call.config, PARAM_LABEL, label);
        });
    }
    return 0;
}

long UlvexT_GetRandBytes(uint32_t slot, uint8_t* out, uint32_t length) {
    CCall call(slot);
    Check(call.conn.Ulvex_GetRandBytes(out, length));
    return 0;
}

long UlvexT_ManTokenParam(uint32_t slot, uint32_t id, void* data) {
    if (id == PARAM_NOTHING) return 0;
    CCall call(slot);
    if (id == PARAM_LOGIN_STATE) {
        // The login state is the monitor's; no configuration is read for it.
        _S_DEV_CONFIG none{};
        Check(call.conn.Ulvex_DeviceParam(&none, id, data));
        return 0;
    }
    call.Config();
    Check(call.conn.Ulvex_DeviceParam(&call.config, id, data, ParamDataSize(id)));
    // Reached only when the command succeeded; private-key operations later depend on this record.
    if (id == PARAM_PIN_ON_KEY) RecordOwnLogin(call);  // the user typed the PIN on the key
    return 0;
}

long UlvexT_GetDeviceInfo(uint32_t slot, uint32_t, _S_DEV_CONFIG* out) {
    if (!out) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    // Reads from the key straight into the caller's structure, bypassing the process cache that
    // Config may answer from.
    Check(call.conn.Ulvex_LoadConfig(out, slot));
    return 0;
}
