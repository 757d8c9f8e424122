// Test double of the PIN pad library for tests without a window: the plain confirmation's poll
// loop, and a key time-out message that shows nothing.
#include <cstdint>
#include <ctime>

#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {
const uint32_t kWaitButton = 0xA0112002, kFail = 0xE011FFFF, kDialogTimeout = 0xE011F002;
const int kPollMs = 10, kDialogLimitMs = 10000;

void Sleep(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}
}  // namespace

typedef uint32_t (*ConfirmFn)(uint32_t, unsigned char*, uint32_t);

DOUBLE_API uint32_t Pinpad_CreateKeyEx(uint32_t socket, ConfirmFn fn, void* keyInfo, unsigned char* param,
                                       uint32_t type) {
    (void)keyInfo;
    if (!fn || !param || type != 999) return kFail;
    for (int waited = 0; waited < kDialogLimitMs; waited += kPollMs) {
        unsigned char question[128] = {1};
        uint32_t answer = fn(socket, question, sizeof question);
        if (answer != kWaitButton) return answer;
        Sleep(kPollMs);
    }
    return kDialogTimeout;
}

DOUBLE_API uint32_t Pinpad_ShowDialog(uint32_t type, void* param) {
    (void)type;
    return param ? 0 : kFail;
}

DOUBLE_API uint32_t Pinpad_Indicator(void*, void*, void*, void*) { return kFail; }
DOUBLE_API uint32_t Pinpad_Param(int*, int) { return 0; }
