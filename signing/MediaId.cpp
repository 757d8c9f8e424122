// CGMUsbKeyCommonEx: the key chosen by its media id: reading that id, and initialising the key
// through the PIN pad's initialisation dialog.
#include <cstring>

#include "GMUsbKeyCommonEx.h"
#include "PinpadCall.h"
#include "PluginTrace.h"
#include "SignErrors.h"
#include "pinpad/PadParam.h"
#include "token/P11Token.h"

namespace {
constexpr size_t kSerial = 10;
}  // namespace

long CGMUsbKeyCommonEx::GetMediaID(char* buffer) {
    m_ulLastError = 0;
    QBX_TRACE(g_PluginTrace, 5, "GetMediaID\n");
    if (!buffer) return Fail(GM_E_PARAM);
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    // An empty buffer first receives every key's serial, within the buffer the host gives.
    if (long r = CheckDevice(slot, config, buffer, GM_MEDIAID_BUFFER_SIZE)) return Fail(r);
#ifndef ULVEX_SIGNING_PLUGIN
    P11_TOKEN_CleanCache(slot, 3);
#endif
    std::memcpy(buffer, config.serial, kSerial);
    buffer[kSerial] = 0;
    return Fail(0);
}

long CGMUsbKeyCommonEx::CustInitCard(char* mediaId) {
    m_ulLastError = 0;
    QBX_TRACE(g_PluginTrace, 5, "CustInitCard\n");
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    if (long r = CheckDevice(slot, config, mediaId)) return Fail(r);
    PinpadRequest request;
    request.slot = slot;
    request.useType = PAD_TYPE_INITDEV;
    request.language = static_cast<int>(m_language);
    request.callback = reinterpret_cast<void*>(&P11_TOKEN_InitToken);
    request.verifyFields = false;
    const uint32_t status = RunPinpad(request);
    return Fail(status ? X_ToKenErrToQELB(status) : 0);
}
