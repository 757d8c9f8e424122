/*
 * Turns libusb plug events into semaphore claims, hand-overs and removal messages. The static
 * callbacks run inside libusb's event handling, so they only name the device and queue a notice;
 * HandleQueued works the notices off afterwards on the same thread. An arrival must win the device
 * semaphore before the key is opened for its custom identifier, which then goes to
 * SendDevNameToSev with the name. A removal gives up the semaphore and, if the key has a slot
 * here, reports it over this process's own control socket.
 */
#include "HotplugThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BankRouting.h"
#include "monitor/ClientSocket.h"
#include "DevName.h"
#include "DevSemaphore.h"
#include "DevSockTrace.h"
#include "MonitorPaths.h"
#include "platform/Settings.h"

namespace {

// Sets the name and returns true only for a device of the monitor's vendor. libusb answers the
// descriptor, bus, address and port queries from memory, so this works inside a callback and for a
// device that has just left, and both notices of a key get the same name.
bool NoticeFor(libusb_device* device, bool arrival, std::string& name) {
    libusb_device_descriptor desc{};
    const int rv = libusb_get_device_descriptor(device, &desc);
    if (rv != 0) {
        if (arrival)
            QBX_TRACE(g_DevSockTrace, 3, "Error getting device descriptor:%d\n", rv);
        else
            QBX_TRACE(g_DevSockTrace, 3, "Error getting device descriptor >>>>>>>\n");
        return false;
    }
    if (desc.idVendor != ULVEX_VENDOR_ID) {
        if (arrival)
            QBX_TRACE(g_DevSockTrace, 3, "Error idVendor:0x%x idProduct:0x%x\n", desc.idVendor, desc.idProduct);
        else
            QBX_TRACE(g_DevSockTrace, 3, "<<<<<<<<< Error idVendor:0x%x desc.idProduct : 0x%x>>>>>>>\n", desc.idVendor,
                      desc.idProduct);
        return false;
    }
    QBX::CStringT devName;
    GetDevName(device, &desc, devName);
    name.assign(devName.GetString(), static_cast<size_t>(devName.GetLength()));
    return true;
}

}  // namespace

int LIBUSB_CALL CHotplugHandler::hotplugIn_callback(libusb_context*, libusb_device* device, libusb_hotplug_event,
                                                    void* handler) {
    PlugNotice notice;
    notice.arrived = true;
    // Zero is returned even for an ignored device, because any other value makes libusb deregister
    // the callback.
    if (!NoticeFor(device, true, notice.name)) return 0;
    // The reference keeps the device valid after the callback returns, until HandleQueued drops it
    // once the arrival is handled.
    notice.device = libusb_ref_device(device);
    static_cast<CHotplugHandler*>(handler)->m_queue.push_back(std::move(notice));
    return 0;
}

int LIBUSB_CALL CHotplugHandler::hotplugOut_callback(libusb_context*, libusb_device* device, libusb_hotplug_event,
                                                     void* handler) {
    PlugNotice notice;
    if (!NoticeFor(device, false, notice.name)) return 0;
    static_cast<CHotplugHandler*>(handler)->m_queue.push_back(std::move(notice));
    return 0;
}

void CHotplugHandler::HandleQueued() {
    std::vector<PlugNotice> queue;
    // Swapping empties m_queue before the work starts, so a notice queued while this batch is
    // handled waits for the next round and cannot disturb the loop.
    queue.swap(m_queue);
    for (PlugNotice& n : queue) {
        if (n.arrived) {
            HandleArrival(n.device, n.name);
            libusb_unref_device(n.device);
        } else {
            HandleRemoval(n.name);
        }
    }
}

void CHotplugHandler::HandleArrival(libusb_device* device, const std::string& name) {
    QBX_TRACE(g_DevSockTrace, 5, "++++++++ Plug In :%s ++++++++++\n", name.c_str());
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 6, "DevPluginHandle");
    // Exactly one monitor on the machine takes the key's semaphore and routes the key; the undo
    // flag gives it back if this monitor ends while the key is plugged in.
    const monitor::DevClaim claim = monitor::ClaimDevSemaphore(monitor::DeviceSemaphoreName(name));
    if (claim != monitor::DevClaim::Routed) {
        QBX_TRACE(g_DevSockTrace, 5, " Plug In LockForDev ErrnoCode:%d,Errno Infomation:%s\n",
                  claim == monitor::DevClaim::OtherMonitor ? EAGAIN : errno, std::strerror(errno));
        return;
    }
    std::string customId;
    const uint32_t rv = m_reader.ReadCustomId(device, name, customId);
    if (rv != 0) {
        QBX_TRACE(g_DevSockTrace, 5, " Plug In GetDevCustomID :%x\n", rv);
        return;
    }
    const int sent = monitor::SendDevNameToSev(customId, name);
    if (sent != 0) QBX_TRACE(g_DevSockTrace, 5, "+++++++++ DevPluginHandle %x  +++++++\n", sent);
}

void CHotplugHandler::HandleRemoval(const std::string& name) {
    QBX_TRACE(g_DevSockTrace, 5, "+++++++++ Plug Out %s++++++++++\n", name.c_str());
    // Done before the slot check, because an arrival may have claimed the semaphore without the
    // key getting a slot here, for example when its identifier could not be read or another bank's
    // monitor took the key.
    monitor::ReleaseDevSemaphore(monitor::DeviceSemaphoreName(name));

    if (!m_slots.IsExistDev(name)) {
        QBX_TRACE(g_DevSockTrace, 5, "+++++++++ Plug Out %s No ExistDev +++++++\n", name.c_str());
        return;
    }
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 6, "DevPlugOutHandle");
    // The slot table is changed on the main thread, so this thread sends the name there as a
    // message and waits for the answer instead of calling RemoveDev itself.
    const std::string own = monitor::OwnControlSocketPath();
    const int rv = SendControlMessage(own.c_str(), ULVEX_MSG_UKEYREMOVE, reinterpret_cast<const unsigned char*>(name.data()),
                                      static_cast<unsigned int>(name.size()),
                                      static_cast<unsigned int>(ulvex::settings::getInt("MONITOR_HANDOVER_TIMEOUT_MS")));
    if (rv == 0)
        QBX_TRACE(g_DevSockTrace, 5, "+++++++++ hotplugOut_callback Success +++++\n");
    else
        QBX_TRACE(g_DevSockTrace, 3, "removal of %s got no answer: %d\n", name.c_str(), rv);
}

void CHotplugHandler::Run() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        QBX_TRACE(g_DevSockTrace, 3, "libusb_init failed\n");
        return;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        QBX_TRACE(g_DevSockTrace, 3, "Hotplug capabilites are not supported on this platform\n");
        libusb_exit(ctx);
        return;
    }
    libusb_hotplug_callback_handle in = 0, out = 0;
    if (libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE,
                                         ULVEX_VENDOR_ID, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         &CHotplugHandler::hotplugIn_callback, this, &in) != LIBUSB_SUCCESS) {
        QBX_TRACE(g_DevSockTrace, 3, "Error registering callback 0\n");
        libusb_exit(ctx);
        return;
    }
    if (libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
                                         ULVEX_VENDOR_ID, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         &CHotplugHandler::hotplugOut_callback, this, &out) != LIBUSB_SUCCESS) {
        QBX_TRACE(g_DevSockTrace, 3, "Error registering callback 1\n");
        libusb_exit(ctx);
        return;
    }
    for (;;) {
        // LIBUSB_HOTPLUG_ENUMERATE calls the arrival callback during registration, so notices can
        // already be queued here. libusb_handle_events may block, and they would have to wait
        // until it returned.
        HandleQueued();  // the enumeration's arrivals first
        libusb_handle_events(ctx);
    }
}
