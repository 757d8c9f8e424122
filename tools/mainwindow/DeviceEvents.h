// The tools app's device-event thread: follows the event ring and posts the main window's
// notifications (arrival, removal and its dialog-closing notice, data changes of a slot).
#pragma once
#include <cstdint>

#include "UlvexEventInfo.h"

namespace UlvexTools {

// Starts the thread once per process; it ends when a wait fails (the monitor is gone).
void StartDeviceEventThread();

// What one event record does: drops the slot's cached objects and posts its notifications
// (on the calling thread).
void DispatchDeviceEvent(const _ULVEX_EVENT_INFO& record);

}  // namespace UlvexTools
