// The hotplug thread: notices keys of vendor 0x1780, routes new ones to their bank's monitor and reports removals.
#pragma once
#include <libusb.h>

#include <string>
#include <vector>

#include "MonitorSlots.h"

// Reads a key's custom identifier through a short-lived connection of its own, closed again before
// it returns: 0 and the 4 bytes as text, or the failing step's status.
class ICustomIdReader {
public:
    virtual ~ICustomIdReader() = default;
    virtual uint32_t ReadCustomId(libusb_device* device, const std::string& name, std::string& id) = 0;
};

// A hotplug notice as a callback queued it: libusb allows no transfers inside its callbacks, so
// the key is opened only after libusb_handle_events has returned.
struct PlugNotice {
    bool arrived = false;
    libusb_device* device = nullptr;  // arrivals: a reference the handler drops
    std::string name;
};

class CHotplugHandler {
public:
    CHotplugHandler(IMonitorSlots& slots, ICustomIdReader& reader) : m_slots(slots), m_reader(reader) {}

    static int LIBUSB_CALL hotplugIn_callback(libusb_context*, libusb_device*, libusb_hotplug_event, void*);
    static int LIBUSB_CALL hotplugOut_callback(libusb_context*, libusb_device*, libusb_hotplug_event, void*);

    // Handles and empties the queue, in order.
    void HandleQueued();
    // Registers both callbacks (vendor 0x1780, enumerating present keys) and handles events for ever.
    // Returns only when libusb or the hotplug capability is missing (traced at level 3).
    void Run();

    void HandleArrival(libusb_device* device, const std::string& name);
    void HandleRemoval(const std::string& name);

private:
    IMonitorSlots& m_slots;
    ICustomIdReader& m_reader;
    std::vector<PlugNotice> m_queue;  // touched by the hotplug thread only
};

// The hotplug thread's body (arg unused).
void* devicePlugThread(void* arg);
