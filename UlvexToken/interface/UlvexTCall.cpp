// The configuration and slot state that a UlvexT_ call reads on its connection.
#include "UlvexTCall.h"

#include "ConfigCache.h"

using namespace Ulvex;

const ULVEX_SLOT_STATE& ulvext::CCall::State() {
    if (m_stateAt != conn.ExchangeCount()) {
        conn.GetSlotState(&m_state);
        m_stateAt = conn.ExchangeCount();
    }
    return m_state;
}

void ulvext::CCall::LoadConfig(bool pins) {
    // The call holds the key's connection, so no other process changes the key in between: the
    // state read first is the one the configuration is read under.
    const ULVEX_SLOT_STATE state = State();
    if (state.counted && CConfigCache::Find(m_slot, state.key, state.changes, &config)) {
        if (pins) Check(conn.Ulvex_ReadPinState(&config));
        return;
    }
    Check(conn.Ulvex_LoadConfig(&config, m_slot));
    if (state.counted) CConfigCache::Store(m_slot, state.key, state.changes, config);
}
