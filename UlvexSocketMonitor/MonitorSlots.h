// The slot table as the control handler and the hotplug thread see it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class IMonitorSlots {
public:
    virtual ~IMonitorSlots() = default;
    // Opens the key of that device name in a new slot: 0 and *slot, or the failing step's status.
    virtual uint32_t AppendDev(const std::string& name, uint32_t* slot) = 0;
    // Frees every slot of that device name; *slot gets the last freed id (0 when none). Always 0.
    virtual uint32_t RemoveDev(const std::string& name, uint32_t* slot) = 0;
    // Occupied slot ids in slot-table order.
    virtual std::vector<uint32_t> GetAllSlotID() = 0;
    virtual bool IsExistSlot(uint32_t slot) = 0;
    // Safe to call from the hotplug thread while the main thread changes the table.
    virtual bool IsExistDev(const std::string& name) = 0;
};

// The process's slot table, over CDevStorage.
IMonitorSlots& MonitorSlots();
