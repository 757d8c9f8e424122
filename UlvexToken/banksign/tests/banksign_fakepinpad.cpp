// A stand-in PIN pad library for tests: its signature dialog polls the nine-argument callback as
// the real dialog does (question byte 0 = 1, the answer buffer and length from the parameter block)
// until the answer is not "keep waiting", and records the message box it is asked to show.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BankSign.h"
#include "UlvexPinpad.h"

extern "C" __attribute__((visibility("default"))) uint32_t Pinpad_CreateKeyEx(uint32_t socket, PinpadConfirmFn fn,
                                                                              void*, tagPADPARAM* param, uint32_t type) {
    if (fn == nullptr || param == nullptr || type != PAD_CONFIRM_SIGNINFO) return 0xE011FFFF;
    auto poll = reinterpret_cast<PinpadSignConfirmFn>(reinterpret_cast<void (*)()>(fn));
    uint32_t answerLength = param->insRecvLength;
    uint32_t answer = 0xFFFFFFFF;
    for (int i = 0; i < 50; ++i) {
        unsigned char question[128] = {1};
        answer = poll(socket, question, sizeof question, param->fpkVer, param->isUtf8, param->insRecv, answerLength,
                      param->fontMap, param->fontMapLength);
        if (answer != 0xA0112002) break;
    }
    return answer;
}

extern "C" __attribute__((visibility("default"))) uint32_t Pinpad_ShowDialog(uint32_t type, void*) {
    const char* root = std::getenv("ULVEX_ROOT");
    const std::string path = std::string(root ? root : "") + "/tmp/fakepinpad_dialog";
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%u\n", type);
        std::fclose(f);
    }
    return 0;
}
