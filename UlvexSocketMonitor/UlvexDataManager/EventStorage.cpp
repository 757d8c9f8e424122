/*
 * Keeps device events in a fixed ring that readers walk with offsets of their own. A reader is
 * caught up when its offset equals the shared write offset. A blocking read that finds nothing
 * leaves its descriptor in one of two waiter lists, and nothing here wakes or removes it.
 */
#include "EventStorage.h"

#include <cstring>

CEventStorage::CEventStorage() : m_ring(), m_writeOffset(0), m_plugWaiters(10), m_allWaiters(10) {}

CEventStorage& CEventStorage::Instance() {
    static CEventStorage instance;
    return instance;
}

uint32_t CEventStorage::AppendEvent(const _ULVEX_EVENT_INFO* record) {
    if (!record) return kNullRecord;
    std::memcpy(&m_ring[m_writeOffset], record, sizeof *record);
    m_writeOffset = (m_writeOffset + 1) % kRingSize;
    return 0;
}

uint32_t CEventStorage::GetEvent(unsigned char mode, unsigned int filter, unsigned int fd,
                                 _ULVEX_EVENT_INFO* record, unsigned int& offset) {
    if (!record) return kNullRecord;
    // Brings a caller's offset into the array: 70 reads slot 6.
    unsigned int o = offset % kRingSize;
    const unsigned int w = m_writeOffset;
    if (mode == 0 && filter == 1) {
        while (o != w && m_ring[o].type != SLOT_DEVICEARRIVAL && m_ring[o].type != SLOT_DEVICEREMOVE)
            o = (o + 1) % kRingSize;
        // The caller's offset stays unchanged, so the next call scans the skipped records again.
        if (o == w) {
            AppendBlockPlugEvent(fd);
            return kNoEvent;
        }
    } else if (o == w) {
        if (mode == 0) AppendBlockAllEvent(fd);
        return kNoEvent;
    }
    std::memcpy(record, &m_ring[o], sizeof *record);
    offset = (o + 1) % kRingSize;
    return 0;
}

void CEventStorage::AddOnce(QBX::CQbxList<unsigned int>& list, unsigned int fd) {
    if (!list.Find(fd)) list.AddTail(fd);
}

void CEventStorage::RemoveFrom(QBX::CQbxList<unsigned int>& list, unsigned int fd) {
    if (QBX::POSITION pos = list.Find(fd)) list.RemoveAt(pos);
}
