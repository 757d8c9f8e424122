// The monitor's ring of the last 64 device events and the control connections waiting for the next one.
#pragma once
#include <cstdint>

#include "QbxList.h"
#include "UlvexEventInfo.h"

// Owned by the main thread (the control handler): no lock.
class CEventStorage {
public:
    enum : unsigned { kRingSize = 64 };
    enum : uint32_t { kNoEvent = 0xE011FFFF, kNullRecord = 0xE0110001 };

    static CEventStorage& Instance();

    // Copies the record into the ring at the write offset and advances it (mod 64), overwriting
    // the oldest record. 0, or kNullRecord for a null record (the ring is unchanged).
    uint32_t AppendEvent(const _ULVEX_EVENT_INFO* record);

    // The next record from offset into record, with offset set to the position after it: 0.
    // Mode not 0 reads without blocking and without the filter. Mode 0 with filter 1 skips
    // records other than arrivals and removals. When nothing is found, mode 0 parks fd in the
    // plug (filter 1) or all-event waiter list. kNoEvent when none; kNullRecord for a null record.
    uint32_t GetEvent(unsigned char mode, unsigned int filter, unsigned int fd, _ULVEX_EVENT_INFO* record,
                      unsigned int& offset);

    unsigned int GetMaxOffset() const { return m_writeOffset; }

    QBX::CQbxList<unsigned int>& GetPlugEventList() { return m_plugWaiters; }
    QBX::CQbxList<unsigned int>& GetAllEventList() { return m_allWaiters; }
    // Each descriptor is held at most once per list.
    void AppendBlockPlugEvent(unsigned int fd) { AddOnce(m_plugWaiters, fd); }
    void AppendBlockAllEvent(unsigned int fd) { AddOnce(m_allWaiters, fd); }
    void RemoveBlockPlugEvent(unsigned int fd) { RemoveFrom(m_plugWaiters, fd); }
    void RemoveBlockAllEvent(unsigned int fd) { RemoveFrom(m_allWaiters, fd); }
    void RemoveBlockPlugEvent() { m_plugWaiters.RemoveAll(); }
    void RemoveBlockAllEvent() { m_allWaiters.RemoveAll(); }

    // A fresh ring (zeroed, write offset 0) and empty lists; for tests.
    CEventStorage();
    CEventStorage(const CEventStorage&) = delete;
    CEventStorage& operator=(const CEventStorage&) = delete;

private:
    static void AddOnce(QBX::CQbxList<unsigned int>& list, unsigned int fd);
    static void RemoveFrom(QBX::CQbxList<unsigned int>& list, unsigned int fd);

    _ULVEX_EVENT_INFO m_ring[kRingSize];
    unsigned int m_writeOffset;
    QBX::CQbxList<unsigned int> m_plugWaiters;
    QBX::CQbxList<unsigned int> m_allWaiters;
};
