#include "GenKeyWorker.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "QbxException.h"
#include "pinpad/PadParam.h"
#include "token/P11Token.h"
#include "token/UlvexPinpad.h"
#include "token/UlvexT.h"

using ulvex::ui::Notification;
using ulvex::ui::NotificationCenter;

namespace {

// The worker's argument: the caller's block and the controller that waits for the worker.
struct WorkerStart {
    _S_GENKEY_THREAD_PARAM* block;
    NSGenKeyController* controller;
};

pthread_t g_genKeyThread;

int64_t Generate(_S_GENKEY_THREAD_PARAM& b) {
    if (b.mode != 0) return UlvexT_GeneratePairKeyEx(b.slot, b.type, b.keyPairInfo, b.first, b.second);
    // The index field (byte 4) receives the new pair's number.
    uint32_t index = 0;
    const uint32_t r = P11_TOKEN_GeneratePairKey_1(b.slot, &index, b.keyPairInfo->bits, nullptr, 0);
    std::memcpy(reinterpret_cast<unsigned char*>(b.keyPairInfo) + 4, &index, 4);
    return r;
}

}  // namespace

NSGenKeyController::NSGenKeyController() { std::fprintf(stderr, "init test\n"); }

NSGenKeyController::~NSGenKeyController() { m_observers.clear(); }

void NSGenKeyController::WaitGenKeyThread() {
    m_observers.add("GenKeyStartThread", nullptr, [this](const Notification& note) { X_GenKeyStartThread(note); });
}

void NSGenKeyController::X_GenKeyStartThread(const Notification& note) {
    if (!note.userInfo) return;
    const std::any* object = note.value("GenKeyParam");
    if (!object || object->type() != typeid(void*)) return;
    auto* param = static_cast<NSGenKeyParam*>(std::any_cast<void*>(*object));
    _S_GENKEY_THREAD_PARAM* block = param ? param->getparam() : nullptr;
    if (!block) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_started) return;
        m_started = true;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        NotificationCenter::defaultCenter().post("NSDisplayProcClose");
        return;
    }
    bool created = false;
    auto* start = new (std::nothrow) WorkerStart{block, this};
    if (start && pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = pthread_create(&g_genKeyThread, &attr, &NSGenKeyController::ThreadFunc, start) == 0;
        created = m_running;
    }
    pthread_attr_destroy(&attr);
    if (!created) {
        delete start;
        std::printf("Create pthread error!\n");
        std::fflush(stdout);
        // Nothing will close the dialog otherwise; the block keeps its failure.
        NotificationCenter::defaultCenter().post("NSDisplayProcClose");
    }
}

void* NSGenKeyController::ThreadFunc(void* arg) {
    const WorkerStart start = *static_cast<WorkerStart*>(arg);
    delete static_cast<WorkerStart*>(arg);
    int64_t result;
    try {
        result = Generate(*start.block);
    } catch (const QBX::CQbxException& e) {
        result = e.GetCode();
    } catch (...) {
        result = GENKEY_NOT_RUN;
    }
    start.block->result = result;
    NotificationCenter::defaultCenter().post("NSDisplayProcClose");
    start.controller->WorkerDone();
    return nullptr;
}

void NSGenKeyController::WorkerDone() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
    m_done.notify_all();
}

void NSGenKeyController::WaitWorkerDone() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [this] { return !m_running; });
}

CUlvexDialog dlg;

CUlvexDialog::CUlvexDialog() { Bind(CUlvexPinpad::Path()); }

CUlvexDialog::~CUlvexDialog() {
    if (m_handle) dlclose(m_handle);
}

bool CUlvexDialog::Bind(const std::string& path) {
    if (m_handle) dlclose(m_handle);
    m_Pinpad_ShowDialog = nullptr;
    m_handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (m_handle) m_Pinpad_ShowDialog = reinterpret_cast<ShowDialogFn>(dlsym(m_handle, "Pinpad_ShowDialog"));
    return m_Pinpad_ShowDialog != nullptr;
}

int64_t X_GenKeyProc(uint32_t slot, uint32_t type, _S_DEV_KEYPAIRINFO* keyPairInfo, uint32_t* first,
                     uint32_t* second) {
    // The result is a failure until a worker stores the generation's status: without a dialog
    // or a worker nothing was generated.
    _S_GENKEY_THREAD_PARAM block{1, slot, type, keyPairInfo, first, second, GENKEY_NOT_RUN};
    NSGenKeyController controller;
    try {
        controller.WaitGenKeyThread();
        NSGenKeyParam param;
        param.initParam(&block);
        if (dlg.m_Pinpad_ShowDialog) dlg.m_Pinpad_ShowDialog(PAD_DLG_GENKEY_WAIT, &param);
    } catch (...) {
    }
    // The dialog may have been closed by the user (Escape, title bar) while the worker still
    // runs: the block must outlive it and the result is the worker's.
    controller.WaitWorkerDone();
    return block.result;
}

// Shows the wait dialog over a caller's parameter object when the PIN pad is bound. 0.
extern "C" __attribute__((visibility("default"))) long X_Dlg_GenKeyProc(void* param, void* /*config*/) {
    if (dlg.m_Pinpad_ShowDialog) dlg.m_Pinpad_ShowDialog(PAD_DLG_GENKEY_WAIT, param);
    return 0;
}
