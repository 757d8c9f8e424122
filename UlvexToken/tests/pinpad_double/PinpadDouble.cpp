// Test double of the PIN pad library: the plain confirmation's poll loop without a window, and
// hooks through which a test reads what was asked.
#include <atomic>
#include <cstdint>
#include <ctime>

#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {
const uint32_t kWaitButton = 0xA0112002, kFail = 0xE011FFFF, kDialogTimeout = 0xE011F002;
const int kPollMs = 10, kDialogLimitMs = 10000;

std::atomic<int> g_confirmCalls{0}, g_showCalls{0}, g_polls{0};
std::atomic<uint32_t> g_lastUseType{0}, g_lastShowType{0}, g_lastType{0};
std::atomic<int> g_closeBeforePoll{0};
std::atomic<void*> g_lastShowParam{nullptr};

void Sleep(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}
}  // namespace

typedef uint32_t (*ConfirmFn)(uint32_t, unsigned char*, uint32_t);

DOUBLE_API uint32_t Pinpad_CreateKeyEx(uint32_t socket, ConfirmFn fn, void* keyInfo, unsigned char* param,
                                       uint32_t type) {
    (void)keyInfo;
    if (!fn || !param) return kFail;
    if (type != 999) return kFail;
    ++g_confirmCalls;
    g_lastType = type;
    uint32_t useType;
    __builtin_memcpy(&useType, param + 0x18, 4);
    g_lastUseType = useType;
    if (g_closeBeforePoll.load()) return 0xFFFFFFFF;
    for (int waited = 0; waited < kDialogLimitMs; waited += kPollMs) {
        unsigned char question[128] = {1};
        ++g_polls;
        uint32_t answer = fn(socket, question, sizeof question);
        if (answer != kWaitButton) return answer;
        Sleep(kPollMs);
    }
    return kDialogTimeout;
}

DOUBLE_API uint32_t Pinpad_ShowDialog(uint32_t type, void* param) {
    ++g_showCalls;
    g_lastShowType = type;
    g_lastShowParam = param;
    return param ? 0 : kFail;
}

DOUBLE_API uint32_t Pinpad_Indicator(void*, void*, void*, void*) { return kFail; }
DOUBLE_API uint32_t Pinpad_Param(int*, int) { return 0; }

// --- hooks for tests
DOUBLE_API void PinpadDouble_Reset() {
    g_confirmCalls = 0;
    g_showCalls = 0;
    g_polls = 0;
    g_lastUseType = 0;
    g_lastShowType = 0;
    g_lastType = 0;
    g_closeBeforePoll = 0;
    g_lastShowParam = nullptr;
}
DOUBLE_API int PinpadDouble_ConfirmCalls() { return g_confirmCalls; }
DOUBLE_API int PinpadDouble_Polls() { return g_polls; }
DOUBLE_API uint32_t PinpadDouble_LastUseType() { return g_lastUseType; }
DOUBLE_API int PinpadDouble_ShowCalls() { return g_showCalls; }
DOUBLE_API uint32_t PinpadDouble_LastShowType() { return g_lastShowType; }
DOUBLE_API void PinpadDouble_CloseBeforePoll(int on) { g_closeBeforePoll = on; }
