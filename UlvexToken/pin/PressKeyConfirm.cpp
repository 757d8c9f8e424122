/*
 * Gets the user's decision from the key, a button press or a PIN typed on it, through the PIN pad
 * library, and reduces the outcome to one result code. The two wait functions fill the pad's
 * parameter block and hand the library X_CoordinateButs, which polls the key over the caller's
 * socket and lets MapKeyPoll translate the status word. The library's final answer goes through
 * MapConfirmAnswer, which picks the code the caller sees. Nothing is kept here between calls; the
 * socket number ties the steps together.
 */
#include "PressKeyConfirm.h"

#include <dlfcn.h>

#include "QbxException.h"
#include "TokenTrace.h"
#include "UlvexPinpad.h"
#include "UlvexSocketIns.h"
#include "UlvexStatus.h"

using namespace Ulvex;

extern "C" uint32_t X_CoordinateButs(uint32_t socket, unsigned char* question, uint32_t length) {
    if (!question || length == 0 || question[0] != 1) return ULVEX_WAIT_BUTTON;
    try {
        CUlvexSocketIns conn(socket);
        static const unsigned char poll[] = {0xFD, 0x00, 0x00, 0x00, 0x00};
        long sw = conn.Exec(poll, sizeof poll);
        return MapKeyPoll(sw, true);
    } catch (...) {
        // A failed exchange: the connection or the key is gone.
        return ULVEX_KEY_LOST;
    }
}

uint32_t MapKeyPoll(long sw, bool pinOutcome) {
    // Must stay ahead of the mask test: -1 has all bits set, so it would pass as 63Cn and report a
    // lost key as decided.
    if (sw < 0) return ULVEX_KEY_LOST;
    // A PIN outcome (63Cn, or 6983 when the last try went): the key has decided and counted;
    // the caller reads the outcome from the PIN counters.
    if ((sw & 0x63C0) == 0x63C0 || (pinOutcome && sw == 0x6983)) return 0;
    switch (sw) {
        case 0x9000:
        case 0x900A: return 0;
        case 0x9001: return ULVEX_WAIT_BUTTON;
        case 0x900C: return ULVEX_KEY_CANCEL;
        case 0x900F: return ULVEX_KEY_TIMEOUT;
        default: return ULVEX_E_FAIL;
    }
}

uint32_t MapConfirmAnswer(unsigned int socket, uint32_t answer) {
    if (answer == 0) return 0;
    if (answer == ULVEX_KEY_LOST) return ULVEX_E_NODEVICE;
    try {
        CUlvexSocketIns conn(socket);
        static const unsigned char reset[] = {0xFD, 0x09, 0x1B, 0x00, 0x00};
        // A failed reset is traced and then ignored, so the caller still learns the pad's answer
        // and not the reset's error.
        conn.Exec(reset, sizeof reset);
    } catch (const QBX::CQbxException& e) {
        QBX_TRACE(g_TokenTrace, 3, "key wait reset failed:%x\n", e.GetCode());
    }
    if (answer == ULVEX_KEY_TIMEOUT) {
        void* h = dlopen(CUlvexPinpad::Path().c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (h) {
            auto show = reinterpret_cast<Pinpad_ShowDialog_t>(dlsym(h, "Pinpad_ShowDialog"));
            // The dialog is optional: without the library or the symbol the time-out is still
            // returned. The library is closed after the call because the pointer into it dies with
            // it.
            if (show) show(PAD_DLG_KEY_TIMEOUT, nullptr);
            dlclose(h);
        }
        return ULVEX_E_TIMEOUT;
    }
    if (answer == ULVEX_KEY_CANCEL) return ULVEX_E_CANCELLED;
    // The low half is a status word carried over: 0xA0126982 becomes ULVEX_SW_BASE | 0x6982.
    if ((answer & 0xFFFF0000u) == 0xA0120000u) return ULVEX_SW_BASE | (answer & 0xFFFF);
    if (answer == ULVEX_E_NODEVICE) return ULVEX_E_NODEVICE;
    return ULVEX_E_FAIL;
}

namespace {

uint32_t RunConfirm(unsigned int socket, tagPADPARAM& param, Pinpad_CreateKeyEx_t fn) {
    if (!fn) return ULVEX_E_FAIL;
    return fn(socket, X_CoordinateButs, nullptr, &param, PAD_CONFIRM_PLAIN);
}

}  // namespace

uint32_t _PressKeyConfirm(unsigned int slot, unsigned int socket, _S_DEV_CONFIG* config, unsigned int useType,
                          unsigned int triesLeft) {
    uint32_t answer;
    {
        // The block ends the pad's life before MapConfirmAnswer resets the key and perhaps loads
        // the library again.
        CUlvexPinpad pad;
        tagPADPARAM& p = pad.m_param;
        p.flags = 0x200;
        p.field14 = 50;
        p.useType = useType;
        p.timeoutFlag = (useType == 4 || useType == 13) ? 1 : 0;
        p.slotId = slot;
        p.pinNotSet = (config && (config->pinFlags & 0x80000)) ? 1 : 0;
        p.triesLeft = static_cast<uint8_t>(triesLeft);
        // Fallbacks for fields the pad object left at zero; _WaitKeyPin overwrites both instead.
        if (p.caller0C == 0) p.caller0C = 108;
        if (p.caller0D == 0) p.caller0D = 32;
        answer = RunConfirm(socket, p, pad.m_Pinpad_CreateKeyEx);
    }
    return MapConfirmAnswer(socket, answer);
}

uint32_t _WaitKeyPin(unsigned int slot, unsigned int socket, _S_DEV_CONFIG* config, unsigned int useType) {
    (void)config;
    uint32_t answer;
    {
        CUlvexPinpad pad;
        tagPADPARAM& p = pad.m_param;
        p.flags = 1;
        p.field14 = 50;
        p.useType = useType;
        p.slotId = slot;
        p.pinNotSet = 0;
        p.caller0C = 40;
        p.caller0D = 40;
        answer = RunConfirm(socket, p, pad.m_Pinpad_CreateKeyEx);
    }
    return MapConfirmAnswer(socket, answer);
}
