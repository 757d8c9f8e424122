// The monitor's slot table: which keys it has opened, under which slot number, with their per-key servers.
#pragma once
#include <cstdint>

#include "QbxArray.h"
#include "QbxBuffer.h"
#include "QbxString.h"
#include "QbxSync.h"

class CThreadDevSocket;

// One opened key.
struct ST_DEV_SOCKET {
    uint32_t slotId;  // from 1
    QBX::CStringT devName;
    QBX::CStringT serial;  // the 16 serial bytes as text
    CThreadDevSocket* thread;
};

// Changed only by the main thread; IsExistDev and IsExistSlot may be called from any thread.
class CDevStorage {
public:
    enum : uint32_t { kErrAlreadyOpen = 0xE011FFFF };

    static CDevStorage& Instance();

    // Opens the key in the first free slot (freed numbers are reused, the table never shrinks),
    // gives it the next plug count and starts its thread: 0 and *slot, or the failing status (no
    // slot is taken). A name that a
    // slot already holds opens nothing: kErrAlreadyOpen.
    uint32_t AppendDev(const QBX::CStringT& name, unsigned int* slot, char* serial16, unsigned char* flag);
    // Frees every slot of that name (thread ended and joined, socket file removed): 0. *slot and
    // serial receive the last freed slot's id and serial (unchanged when none matched).
    uint32_t RemoveDev(const QBX::CStringT& name, unsigned int* slot, QBX::CStringT& serial);
    bool IsExistDev(const QBX::CStringT& name);
    bool IsExistSlot(unsigned int slot);
    // Appends the id of every occupied slot, in slot order.
    void GetAllSlotID(QBX::CBufferT<unsigned int>& ids);

    CDevStorage();
    ~CDevStorage();
    CDevStorage(const CDevStorage&) = delete;
    CDevStorage& operator=(const CDevStorage&) = delete;

private:
    QBX::CQbxArray<ST_DEV_SOCKET*> m_slots;  // index i holds slot i + 1; null while free
    QBX::CCriticalSection m_lock;            // guards m_slots against the hotplug thread's reads
    // Counts every opening, so that a slot id reused for another key (or the same key plugged
    // again) is told apart. Seeded from the clock, so that counts also differ across restarts.
    uint32_t m_u32PlugCount;
};
