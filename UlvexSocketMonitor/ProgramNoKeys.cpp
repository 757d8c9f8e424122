// A monitor built without the key layer: it serves the control socket but opens no key.
#include "DevSockTrace.h"
#include "HotplugThread.h"

namespace {
class NoKeySlots : public IMonitorSlots {
public:
    uint32_t AppendDev(const std::string&, uint32_t*) override { return 0xE011FFFF; }
    uint32_t RemoveDev(const std::string&, uint32_t* slot) override {
        *slot = 0;
        return 0;
    }
    std::vector<uint32_t> GetAllSlotID() override { return {}; }
    bool IsExistSlot(uint32_t) override { return false; }
    bool IsExistDev(const std::string&) override { return false; }
};
}  // namespace

IMonitorSlots& MonitorSlots() {
    static NoKeySlots slots;
    return slots;
}

void* devicePlugThread(void*) {
    QBX_TRACE(g_DevSockTrace, 3, "Hotplug capabilites are not supported on this platform\n");
    return nullptr;
}
