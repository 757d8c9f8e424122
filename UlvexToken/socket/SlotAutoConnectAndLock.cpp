/*
 * Init sets the slot before ConnectSocket uses the connection; if either throws, the destructor
 * does not run, as construction never finished.
 */
#include "SlotAutoConnectAndLock.h"

#include "TokenTrace.h"

CSlotAutoConnectAndLock::CSlotAutoConnectAndLock(CUlvexSocketIns* connection, unsigned int slot)
    : m_connection(connection) {
    m_connection->Init(slot);
    m_connection->ConnectSocket();
    QBX_TRACE(g_TokenTrace, 3, "CSlotAutoConnectAndLock ConnectSocket Success\n");
}

CSlotAutoConnectAndLock::~CSlotAutoConnectAndLock() {
    m_connection->CloseSocket();
    QBX_TRACE(g_TokenTrace, 3, "CSlotAutoConnectAndLock CloseSocket Success\n");
}
