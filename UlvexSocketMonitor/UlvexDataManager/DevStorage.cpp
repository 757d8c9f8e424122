/*
 * Keeps the table of opened keys and runs the life of their socket threads. AppendDev picks a
 * number, prepares and starts a CThreadDevSocket, and enters it in the table only once it has
 * started; RemoveDev and the destructor ask the thread to end, join it and only then delete it.
 * The main thread alone changes the table, so it also reads it without m_lock in places and takes
 * the lock for its changes.
 */
#include "DevStorage.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "ThreadDevSocket.h"

CDevStorage::CDevStorage() : m_u32PlugCount(static_cast<uint32_t>(::time(nullptr))) {}

CDevStorage::~CDevStorage() {
    for (size_t i = 0; i < m_slots.GetCount(); i++) {
        ST_DEV_SOCKET* entry = m_slots[i];
        if (!entry) continue;
        entry->thread->SetCloseFlag();
        pthread_join(entry->thread->GetThreadId(), nullptr);
        ::unlink(CThreadDevSocket::SocketPath(entry->slotId).c_str());
        delete entry->thread;
        delete entry;
    }
}

CDevStorage& CDevStorage::Instance() {
    static CDevStorage instance;
    return instance;
}

uint32_t CDevStorage::AppendDev(const QBX::CStringT& name, unsigned int* slot, char* serial16, unsigned char* flag) {
    if (IsExistDev(name)) return kErrAlreadyOpen;
    size_t index = m_slots.GetCount();
    for (size_t i = 0; i < m_slots.GetCount(); i++)
        if (!m_slots[i]) {
            // The first gap wins: with slots 1 and 3 in use, index is 1 and the key becomes slot
            // 2. With no gap, index stays at the count and the entry is added at the end.
            index = i;
            break;
        }
    const unsigned int slotId = unsigned(index + 1);

    char serial[16] = {};
    unsigned char firstPinSet = 0;
    CThreadDevSocket* thread = new CThreadDevSocket();
    uint32_t hr = thread->PrepareDevice(name, slotId, serial, &firstPinSet);
    if (hr == 0) {
        thread->GetTokenStorage().SetPlugCount(++m_u32PlugCount);
        hr = thread->Start();
    }
    if (hr != 0) {
        delete thread;
        ::unlink(CThreadDevSocket::SocketPath(slotId).c_str());
        return hr;
    }
    ST_DEV_SOCKET* entry = new ST_DEV_SOCKET{slotId, name, QBX::CStringT(), thread};
    // The 16 bytes may come without a final null, so strnlen limits the length.
    entry->serial = QBX::CStringT(serial, int(strnlen(serial, sizeof serial)), QBX::_qbxBufferManager);
    m_lock.Lock();
    if (index < m_slots.GetCount())
        m_slots[index] = entry;
    else
        m_slots.Add(entry);
    m_lock.Unlock();
    if (serial16) std::memcpy(serial16, serial, sizeof serial);
    if (flag) *flag = firstPinSet;
    if (slot) *slot = slotId;
    return 0;
}

uint32_t CDevStorage::RemoveDev(const QBX::CStringT& name, unsigned int* slot, QBX::CStringT& serial) {
    for (size_t i = 0; i < m_slots.GetCount(); i++) {
        ST_DEV_SOCKET* entry = m_slots[i];
        if (!entry || std::strcmp(entry->devName, name) != 0) continue;
        entry->thread->SetCloseFlag();
        // The join can last as long as a running command, so it is done without m_lock. Until the
        // entry is cleared below, IsExistDev and IsExistSlot still find it.
        pthread_join(entry->thread->GetThreadId(), nullptr);
        entry->thread->DevCloseListenSock();
        if (slot) *slot = entry->slotId;
        serial = entry->serial;
        ::unlink(CThreadDevSocket::SocketPath(entry->slotId).c_str());
        m_lock.Lock();
        m_slots[i] = nullptr;
        m_lock.Unlock();
        delete entry->thread;
        delete entry;
    }
    return 0;
}

bool CDevStorage::IsExistDev(const QBX::CStringT& name) {
    m_lock.Lock();
    bool found = false;
    for (size_t i = 0; i < m_slots.GetCount() && !found; i++)
        found = m_slots[i] && std::strcmp(m_slots[i]->devName, name) == 0;
    m_lock.Unlock();
    return found;
}

bool CDevStorage::IsExistSlot(unsigned int slot) {
    m_lock.Lock();
    // Slot 0 is refused first, as slot - 1 would wrap round to a huge index.
    const bool found = slot >= 1 && slot <= m_slots.GetCount() && m_slots[slot - 1];
    m_lock.Unlock();
    return found;
}

void CDevStorage::GetAllSlotID(QBX::CBufferT<unsigned int>& ids) {
    m_lock.Lock();
    for (size_t i = 0; i < m_slots.GetCount(); i++)
        if (m_slots[i]) ids.Append(m_slots[i]->slotId, 1);
    m_lock.Unlock();
}
