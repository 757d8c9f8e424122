// The device-event thread of the plug-in.
#include "EventWaitFor.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "PluginTrace.h"
#include "language/HVRLocalized.h"
#include "platform/Settings.h"
#include "platform/ui/NotificationCenter.h"
#include "token/P11Token.h"

namespace {

// Failed waits the thread survives; the next one ends it.
constexpr int kFailuresAllowed = 3;
// Every cached object type of a slot.
constexpr uint32_t kAllCachedTypes = 3;

}  // namespace

EventWaitFor* EventWaitFor::sharedEventWaitFor() {
    // Never destroyed: the detached thread may still use it while the process exits.
    static EventWaitFor* const shared = new EventWaitFor();
    return shared;
}

void EventWaitFor::WaitForEvent() {
    std::call_once(m_once, [this] {
        try {
            std::thread([this] { threadForWaitForEvent(); }).detach();
        } catch (const std::exception& e) {
            QBX_TRACE(g_PluginTrace, 3, "event thread not started: %s\n", e.what());
        }
    });
}

void EventWaitFor::threadForWaitForEvent() {
    if (m_starts.fetch_add(1) > 0) return;
    P11_TOKEN_ContextInit();
    // A failing wait (monitor gone) fails at once; waiting a moment keeps the thread from
    // spinning through its budget, so that a monitor restarted meanwhile is found again.
    const auto retry = std::chrono::milliseconds(ulvex::settings::getInt("PLUGIN_EVENT_RETRY_MS"));
    _ULVEX_EVENT_INFO record;
    std::memset(&record, 0, sizeof record);
    for (;;) {
        if (uint32_t status = P11_TOKEN_WaitEvent(0, 0, &record)) {
            const int failed = m_failures.fetch_add(1) + 1;
            QBX_TRACE(g_PluginTrace, 3, "WaitEvent failed: %08X (%d)\n", status, failed);
            if (failed > kFailuresAllowed) break;
            std::this_thread::sleep_for(retry);
            continue;
        }
        HandleEvent(record);
    }
    QBX_TRACE(g_PluginTrace, 3, "event thread ends\n");
    m_finished = true;
}

void EventWaitFor::HandleEvent(const _ULVEX_EVENT_INFO& record) {
    const uint32_t slot = record.slotId;
    switch (record.type) {
        case SLOT_DEVICEARRIVAL:
            HVRLocalized::SetValue(std::string("0"), std::string("UlangId"), true);
            P11_TOKEN_CleanCache(slot, kAllCachedTypes);
            break;
        case DATA_INITTOKEN:
        case DATA_ADDCERT:
        case DATA_DELCERT:
            P11_TOKEN_CleanCache(slot, kAllCachedTypes);
            break;
        case SLOT_DEVICEREMOVE:
            try {
                ulvex::ui::UserInfo info{{"ULVEX_SOLTID", static_cast<unsigned int>(slot)}};
                P11_TOKEN_CleanCache(slot, kAllCachedTypes);
                ulvex::ui::NotificationCenter::defaultCenter().post("kDeviceRemoveWindowClose", nullptr, info);
            } catch (const std::exception& e) {
                QBX_TRACE(g_PluginTrace, 3, "exception:%s\n", e.what());
            } catch (...) {
                QBX_TRACE(g_PluginTrace, 3, "exception:unknown\n");
            }
            QBX_TRACE(g_PluginTrace, 5, "finally\n");
            break;
        default:
            break;
    }
}
