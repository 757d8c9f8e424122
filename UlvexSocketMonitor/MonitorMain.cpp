// UlvexMonitor: one monitor per edition; serves the control socket on a libevent loop and watches the bus.
#include <event2/event.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "AppLaunch.h"
#include "BankRouting.h"
#include "ControlDispatch.h"
#include "ControlServer.h"
#include "DevSockTrace.h"
#include "HotplugThread.h"
#include "PeerPolicy.h"
#include "MonitorPaths.h"
#include "ServerStartup.h"
#include "platform/Settings.h"

int main(int, char**) {
    int otherPid = 0;
    // Taken before the socket path is touched, so a second monitor of this edition leaves without
    // disturbing the running one's socket.
    if (monitor::AcquireInstanceLock(monitor::LockFilePath(), &otherPid) == monitor::LockResult::HeldElsewhere)
        return 2;

    struct sigaction sa {};
    sa.sa_handler = sigroutine;
    sigemptyset(&sa.sa_mask);
    // With a handler in place, writing to a client that has already gone no longer ends the
    // process, as the default action of SIGPIPE would.
    sigaction(SIGPIPE, &sa, nullptr);

    char path[1024];
    CreateServerSocket(path);
    const int listenFd = monitor::CreateListenSocket(path);
    if (listenFd < 0) return -1;

    struct event_base* base = event_base_new();
    if (!base) return -1;
    CControlServer server(base);
    ControlLimits limits;
    limits.perUid = static_cast<size_t>(ulvex::settings::getInt("MONITOR_MAX_CLIENTS_PER_UID"));
    limits.total = static_cast<size_t>(ulvex::settings::getInt("MONITOR_MAX_CLIENTS"));
    limits.queueBytes = static_cast<size_t>(ulvex::settings::getInt("MONITOR_CLIENT_QUEUE_BYTES"));
    limits.frameTimeoutMs = static_cast<int>(ulvex::settings::getInt("MONITOR_FRAME_TIMEOUT_MS"));
    server.SetLimits(limits);
    // Server and dispatch need each other: dispatch takes the server as its reply channel, and the
    // server gets dispatch by SetDispatch before Listen lets requests in.
    CControlDispatch dispatch(
        CEventStorage::Instance(), MonitorSlots(), server,
        [] {
            monitor::executeApp(ulvex::launch::SystemLauncher(), ulvex::launch::SystemBrowserProbe(),
                                [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        },
        [](uid_t uid) { return monitor::MayRoute(uid); });
    server.SetDispatch(&dispatch);
    if (!server.Listen(listenFd)) return -1;

    pthread_t hotplug;
    // Started after Listen, because the thread reports removals over this process's own control
    // socket.
    const int rv = ThreadCreate(&hotplug, 1, devicePlugThread, nullptr);
    // A failed start is only traced: the control socket is still served, but keys are not noticed.
    if (rv != 0) QBX_TRACE(g_DevSockTrace, 3, "devicePlugThread not started: %d\n", rv);

    event_base_dispatch(base);
    return 0;
}
