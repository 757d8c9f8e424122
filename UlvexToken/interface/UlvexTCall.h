// One UlvexT_ call's connection to a slot, with the configuration and store header it loads.
#pragma once
#include <cstdint>

#include "QbxException.h"
#include "SlotAutoConnectAndLock.h"
#include "TokenStore.h"
#include "UlvexSocketIns.h"
#include "UlvexStatus.h"

namespace ulvext {

[[noreturn]] inline void Throw(uint32_t code) { throw QBX::CQbxException(code); }
inline void Check(uint32_t status) {
    if (status) Throw(status);
}
// A command's status whether it returns or throws it.
template <class F>
uint32_t StatusOf(F&& f) {
    try {
        return static_cast<uint32_t>(f());
    } catch (const QBX::CQbxException& e) {
        return e.GetCode();
    }
}

// Registers Token_unload with the exit handlers (once).
void RegisterUnloadHook();

// Connects on construction and closes on every exit.
class CCall {
public:
    explicit CCall(uint32_t slot) : m_slot(slot), m_lock(&conn, slot) { RegisterUnloadHook(); }
    // The slot's state from the monitor (login flags, key, change count), asked again only when
    // this connection exchanged anything since it was last asked.
    const ULVEX_SLOT_STATE& State();
    // The configuration into config: the part that no PIN entry changes from this process's cache
    // while the slot serves the key it was read from and nothing was changed on that key since (it
    // is read whole otherwise), the PIN information (tries left of both PINs, the PIN flag word with
    // the first-PIN bit) read fresh. Failures are thrown.
    void Config() { LoadConfig(true); }
    // The same without reading the PIN information, for calls that use none of it (signatures, the
    // object store, key pairs): its fields then hold what the cached copy holds.
    void ConfigWithoutPins() { LoadConfig(false); }
    // The header with the directory up to entry count.
    void Header(unsigned int count) { Check(X_ReadTokenHeader(conn, count, &header, nullptr, &config)); }
    uint32_t WriteHeader(unsigned int count) { return X_WriteTokenHeader(conn, count, &header, 0); }
    // Clears bit 19 (first PIN not set) of the PIN flag word on the key when it is set.
    uint32_t ClearFirstPinFlag();
    uint32_t slot() const { return m_slot; }

    CUlvexSocketIns conn;
    _S_DEV_CONFIG config{};
    _STOKEN_OBJECTS_HEADER header{};

private:
    void LoadConfig(bool pins);

    uint32_t m_slot;
    ULVEX_SLOT_STATE m_state;
    unsigned int m_stateAt = ~0u;  // the exchange count after m_state was read
    CSlotAutoConnectAndLock m_lock;
};

enum : uint32_t { FIRST_PIN_NOT_SET = 0x80000 };

// Records this process's user login to the key in the call's slot.
void RecordOwnLogin(CCall& call);
// Refuses a private-key operation (ULVEX_SW_SECURITY) unless this process itself logged in to the
// key in the call's slot and the monitor still keeps the slot logged in.
void RequireOwnLogin(CCall& call);

// Number of internal key pairs of the key (at most 16, the width of the mask).
unsigned int KeyPairCount(const _S_DEV_CONFIG& config);
// The lowest key number whose mask bit is clear and that is not skip, 0 when none.
unsigned int FreeKeyNumber(uint16_t mask, unsigned int count, unsigned int skip = 0);
inline uint16_t KeyBit(unsigned int n) { return (n >= 1 && n <= 16) ? static_cast<uint16_t>(1u << (n - 1)) : 0; }

}  // namespace ulvext
