// The monitor with its key layer: the slot table over CDevStorage and the custom-identifier reader
// over CUlvexDeviceComm.
#include "DevSockTrace.h"
#include "DevStorage.h"
#include "HotplugThread.h"
#include "UlvexDeviceComm.h"

namespace {

QBX::CStringT ToCString(const std::string& s) { return QBX::CStringT(s.c_str(), static_cast<int>(s.size()), QBX::_qbxBufferManager); }

// The class keeps no state: each call goes to the one CDevStorage instance, whose lock and slot
// numbers apply here too.
class DevStorageSlots : public IMonitorSlots {
public:
    // On failure CDevStorage leaves s alone, so *slot becomes 0, which no key holds because slots
    // count from 1. The serial and the flag are dropped, but serial still needs its 16 bytes,
    // since AppendDev copies that many.
    uint32_t AppendDev(const std::string& name, uint32_t* slot) override {
        char serial[16] = {};
        unsigned char flag = 0;
        unsigned int s = 0;
        const uint32_t rv = CDevStorage::Instance().AppendDev(ToCString(name), &s, serial, &flag);
        *slot = s;
        return rv;
    }
    // A name that matches nothing still returns 0; only *slot == 0 tells that no slot was freed.
    uint32_t RemoveDev(const std::string& name, uint32_t* slot) override {
        unsigned int s = 0;
        QBX::CStringT serial;
        const uint32_t rv = CDevStorage::Instance().RemoveDev(ToCString(name), &s, serial);
        *slot = s;
        return rv;
    }
    std::vector<uint32_t> GetAllSlotID() override {
        QBX::CBufferT<unsigned int> ids;
        CDevStorage::Instance().GetAllSlotID(ids);
        return std::vector<uint32_t>(ids.GetElements(), ids.GetElements() + ids.GetLength());
    }
    bool IsExistSlot(uint32_t slot) override { return CDevStorage::Instance().IsExistSlot(slot); }
    bool IsExistDev(const std::string& name) override { return CDevStorage::Instance().IsExistDev(ToCString(name)); }
};

class CommCustomIdReader : public ICustomIdReader {
public:
    uint32_t ReadCustomId(libusb_device* device, const std::string& name, std::string& id) override {
        // A connection of its own, closed (and destroyed) before the key is handed over.
        CUlvexDeviceComm comm;
        uint32_t rv = comm.OpenDevice(device, ToCString(name));
        if (rv != 0) {
            QBX_TRACE(g_DevSockTrace, 5, " CreateAndOpenDevice error :%x \n", rv);
            return rv;
        }
        QBX::CStringT customId;
        rv = comm.GetDevCustomID(customId);
        if (rv != 0) QBX_TRACE(g_DevSockTrace, 5, " GetDevCustomID error :%x \n", rv);
        // The connection is closed whether or not the read worked. rv still holds the result of
        // GetDevCustomID, and id is written only when that is 0, so a failure leaves the caller's
        // string as it was.
        comm.CloseDevice();
        if (rv == 0) id.assign(customId.GetString(), static_cast<size_t>(customId.GetLength()));
        return rv;
    }
};

}  // namespace

// The hotplug handler and other callers share this one object, made on the first call.
IMonitorSlots& MonitorSlots() {
    static DevStorageSlots slots;
    return slots;
}

void* devicePlugThread(void*) {
    static CommCustomIdReader reader;
    CHotplugHandler handler(MonitorSlots(), reader);
    handler.Run();
    return nullptr;
}
