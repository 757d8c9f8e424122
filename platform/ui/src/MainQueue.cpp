/*
 * Runs tasks on the UI thread. Until mainQueueReady supplies the application, async collects tasks
 * in g_pending; after that it posts them to the application's event loop. g_lock covers both, so a
 * task queued during the hand-over cannot overtake earlier ones.
 */
#include "platform/ui/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "MainQueueInternal.h"
#include "platform/ui/Application.h"

namespace ulvex {
namespace ui {

namespace {
std::mutex g_lock;
QObject* g_target = nullptr;  // the application, once it exists
std::vector<std::function<void()>> g_pending;

void postTo(QObject* target, std::function<void()> task) {
    QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
}
}  // namespace

void MainQueue::async(std::function<void()> task) {
    if (!task) return;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_target) postTo(g_target, std::move(task));
    else g_pending.push_back(std::move(task));
}

void MainQueue::sync(const std::function<void()>& task) {
    if (!task) return;
    // Waiting here for a task queued to this same thread would never end.
    if (isUiThread()) {
        task();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        task();
        // Notified with doneLock held: once the waiter can return, doneSignal is destroyed along
        // with its stack frame.
        std::lock_guard<std::mutex> guard(doneLock);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock<std::mutex> lk(doneLock);
    doneSignal.wait(lk, [&] { return done; });
}

namespace detail {
void mainQueueReady(QObject* app) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_target = app;
    for (auto& task : g_pending) postTo(app, std::move(task));
    g_pending.clear();
}
}  // namespace detail

}  // namespace ui
}  // namespace ulvex
