// Per-call scope: connects a CUlvexSocketIns to a slot on entry and closes it on every exit.
#pragma once
#include "QbxSync.h"
#include "UlvexSocketIns.h"

class CSlotAutoConnectAndLock {
public:
    // Throws the connection's exception (0x8010002E) when the monitor or the key is not there.
    CSlotAutoConnectAndLock(CUlvexSocketIns* connection, unsigned int slot);
    ~CSlotAutoConnectAndLock();
    CSlotAutoConnectAndLock(const CSlotAutoConnectAndLock&) = delete;
    CSlotAutoConnectAndLock& operator=(const CSlotAutoConnectAndLock&) = delete;

private:
    CUlvexSocketIns* m_connection;
    QBX::CCriticalSection m_cs;
};
