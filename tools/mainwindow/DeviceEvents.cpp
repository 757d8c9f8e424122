/*
 * Turns device events into the main window's notifications. A detached thread blocks in the token
 * library's wait and hands each record to DispatchDeviceEvent, which drops the slot's cached
 * objects before it posts, so that an observer loading the key again does not read the old ones.
 * Event types without a case are ignored.
 */
#include "DeviceEvents.h"
// The controller's header (the model's headers) before Qt's.
#include "UlvexToolsController.h"

#include <mutex>
#include <thread>

#include "OpenWebWindowController.h"
#include "platform/ui/NotificationCenter.h"
#include "token/P11Token.h"

namespace UlvexTools {

namespace {

void Post(const char* name, uint32_t slot) {
    ulvex::ui::NotificationCenter::defaultCenter().post(name, nullptr, ulvex::ui::UserInfo{{kSlotKey, slot}});
}

void DeviceChangeThread() {
    _ULVEX_EVENT_INFO record{};
    while (P11_TOKEN_WaitEvent(0, 0, &record) == 0) {
        DispatchDeviceEvent(record);
        // Cleared so that no field of the last event is left when the next wait fills the record.
        record = _ULVEX_EVENT_INFO{};
    }
}

}  // namespace

void DispatchDeviceEvent(const _ULVEX_EVENT_INFO& record) {
    const uint32_t slot = record.slotId;
    switch (record.type) {
        case SLOT_DEVICEARRIVAL:
            P11_TOKEN_CleanCache(slot, 3);
            Post(kHVRDeviceAdd, slot);
            break;
        case SLOT_DEVICEREMOVE:
            P11_TOKEN_CleanCache(slot, 3);
            // The close notice goes first, so dialogs of the removed key are told to end before
            // the list is loaded without it.
            Post(kDeviceRemoveWindowClose, slot);
            Post(kHVRDeviceRemove, slot);
            break;
        case DATA_INITTOKEN:
        case DATA_ADDCERT:
        case DATA_DELCERT:
            P11_TOKEN_CleanCache(slot, 3);
            Post(kHVRDeviceRefresh, slot);
            break;
        default:
            break;
    }
}

void StartDeviceEventThread() {
    static std::once_flag once;
    // Detached: it blocks in the monitor's wait for the whole run and touches no window itself.
    std::call_once(once, [] { std::thread(DeviceChangeThread).detach(); });
}

}  // namespace UlvexTools
