// The key-generation worker: X_GenKeyProc shows the PIN pad's modal wait dialog on the calling
// thread while a worker thread generates the key pair; the dialog starts the worker with
// "GenKeyStartThread" and closes on the worker's "NSDisplayProcClose".
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/ui/NotificationCenter.h"
#include "token/DevConfig.h"

#pragma pack(push, 1)
// One generation's hand-over block; lives on the stack of X_GenKeyProc.
struct _S_GENKEY_THREAD_PARAM {
    uint32_t mode;   // 1: UlvexT_GeneratePairKeyEx; 0: P11_TOKEN_GeneratePairKey_1
    uint32_t slot;
    uint32_t type;   // UlvexT_GeneratePairKeyEx's generation type (1: one pair)
    _S_DEV_KEYPAIRINFO* keyPairInfo;
    uint32_t* first;
    uint32_t* second;
    int64_t result;  // the generation's status, written by the worker
};
#pragma pack(pop)
static_assert(sizeof(_S_GENKEY_THREAD_PARAM) == 44, "generation hand-over block");
static_assert(offsetof(_S_GENKEY_THREAD_PARAM, keyPairInfo) == 12, "key-pair block pointer");
static_assert(offsetof(_S_GENKEY_THREAD_PARAM, result) == 36, "result");

// The object the wait dialog carries in "GenKeyParam" (as a void*).
class NSGenKeyParam {
public:
    void initParam(_S_GENKEY_THREAD_PARAM* param) { m_param = param; }
    _S_GENKEY_THREAD_PARAM* getparam() const { return m_param; }

private:
    _S_GENKEY_THREAD_PARAM* m_param = nullptr;
};

// Starts the worker when the dialog asks for it, and lets its owner wait until the worker ended.
class NSGenKeyController {
public:
    NSGenKeyController();
    ~NSGenKeyController();  // stops observing
    NSGenKeyController(const NSGenKeyController&) = delete;
    NSGenKeyController& operator=(const NSGenKeyController&) = delete;

    // Observes "GenKeyStartThread" from any sender.
    void WaitGenKeyThread();
    // Starts one worker over the block in the notification's "GenKeyParam"; a second request
    // while one was started is ignored. A worker that cannot be started sets no result (the block's
    // failure stays) and closes the dialog.
    void X_GenKeyStartThread(const ulvex::ui::Notification& note);
    // Returns once the worker it started (if any) has stored its result and posted the close.
    void WaitWorkerDone();

    static void* ThreadFunc(void* start);

private:
    void WorkerDone();

    ulvex::ui::ObserverSet m_observers;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_started = false, m_running = false;
};

// The PIN pad library's handle and its Pinpad_ShowDialog entry, bound when the library is loaded.
class CUlvexDialog {
public:
    typedef uint32_t (*ShowDialogFn)(uint32_t type, void* param);
    CUlvexDialog();   // binds the installed PIN pad library
    ~CUlvexDialog();  // closes it
    CUlvexDialog(const CUlvexDialog&) = delete;
    CUlvexDialog& operator=(const CUlvexDialog&) = delete;

    // (Re)binds the library at path; false when it or the entry is missing.
    bool Bind(const std::string& path);

    void* m_handle = nullptr;
    ShowDialogFn m_Pinpad_ShowDialog = nullptr;
};

extern CUlvexDialog dlg;

// The status a generation reports when nothing stored another: no dialog, no worker.
constexpr int64_t GENKEY_NOT_RUN = 0xE011FFFF;

// Generates with UlvexT_GeneratePairKeyEx behind the wait dialog; returns after the worker ended.
// 0 or a token-library status (GENKEY_NOT_RUN when no dialog or no worker ran).
int64_t X_GenKeyProc(uint32_t slot, uint32_t type, _S_DEV_KEYPAIRINFO* keyPairInfo, uint32_t* first,
                     uint32_t* second);
