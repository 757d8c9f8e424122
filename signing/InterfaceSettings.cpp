// CGMUsbKeyCommonEx: versions, the key's text encoding and languages, the signature dialog's
// warning text, the last error and its message.
#include <strings.h>

#include <cstring>
#include <string>

#include "GMUsbKeyCommonEx.h"
#include "PluginTrace.h"
#include "SignErrors.h"
#include "language/HVRLocalized.h"
#include "token/P11Token.h"

namespace {

// The key's languages: the name hosts use, its bit in the key's language mask and the key's
// language index (0 is LCID 2052, 1 is 1033, 2 is 1028).
struct LanguageRow {
    const char* name;
    uint16_t maskBit;
    uint32_t index;
};
constexpr LanguageRow kLanguages[] = {
    {"zh_CN", 0x100, 0},
    {"en_US", 0x200, 1},
    {"zh_TW", 0x400, 2},
};

constexpr uint32_t kParamLanguage = 21, kParamEncoding = 22, kParamLanguageMask = 25;
constexpr size_t kWarningMax = 1024;

void CopyText(const char* text, char* out) {
    if (out) std::memcpy(out, text, std::strlen(text) + 1);
}

// The length of text's first max bytes without a character cut in two: a cut before a UTF-8
// continuation byte moves back to the start of its character (at most three bytes, so that bytes
// which are not UTF-8 are cut where they stand).
size_t CharacterCut(const char* text, size_t max) {
    const size_t length = strnlen(text, max + 1);
    if (length <= max) return length;
    size_t cut = max;
    while (cut > 0 && max - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? max : cut;
}

void StoreUserValue(const HVRText& value, const char* key) {
    HVRLocalized::SetValue(value, std::string(key), true);
}

}  // namespace

long CGMUsbKeyCommonEx::GetVersion(char* out) {
    CopyText("1.0.0.1", out);
    return 0;
}

long CGMUsbKeyCommonEx::GetDriverVersion(char* out) {
    CopyText("2.0.0.1128", out);
    return 0;
}

long CGMUsbKeyCommonEx::SetCharset(char* name) {
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    if (long r = CheckDevice(slot, config, nullptr)) return Fail(r);
    uint8_t encoding = 0;
    if (name && strcasecmp(name, "GBK") == 0) encoding = 0;
    else if (name && strcasecmp(name, "UTF-8") == 0) encoding = 1;
    else return Fail(GM_E_PARAM);
    QBX_TRACE(g_PluginTrace, 5, "SetCharset: %u\n", encoding);
    if (P11_TOKEN_ManTokenParam(slot, kParamEncoding, &encoding) != 0) return Fail(GM_E_READ);
    return 0;
}

long CGMUsbKeyCommonEx::GetLanguageList(char* out) {
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    if (long r = CheckDevice(slot, config, nullptr)) return Fail(r);
    uint16_t mask = 0;
    if (P11_TOKEN_ManTokenParam(slot, kParamLanguageMask, &mask) != 0) return Fail(GM_E_READ);
    std::string list;
    for (const LanguageRow& row : kLanguages)
        if (mask & row.maskBit) list += std::string(list.empty() ? "" : "||") + row.name;
    QBX_TRACE(g_PluginTrace, 5, "GetLanguageList: mask %04X \"%s\"\n", mask, list.c_str());
    if (!list.empty()) CopyText(list.c_str(), out);
    return 0;
}

long CGMUsbKeyCommonEx::SetLanguage(char* name) {
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    if (long r = CheckDevice(slot, config, nullptr)) return Fail(r);
    const LanguageRow* row = nullptr;
    for (const LanguageRow& r : kLanguages)
        if (name && std::strcmp(name, r.name) == 0) row = &r;
    if (!row) return Fail(GM_E_PARAM);
    QBX_TRACE(g_PluginTrace, 5, "SetLanguage: %s, index %u\n", row->name, row->index);
    // "0" lets the PIN pad take the key's own language index.
    StoreUserValue("0", "UlangId");
    uint32_t index = row->index;
    if (P11_TOKEN_ManTokenParam(slot, kParamLanguage, &index) != 0) return Fail(GM_E_READ);
    return 0;
}

long CGMUsbKeyCommonEx::SetUILanguage(unsigned int lcid) {
    StoreUserValue(std::to_string(lcid), "UlangId");
    return 0;
}

long CGMUsbKeyCommonEx::SetWarningMsg(char* text) {
    m_ulLastError = 0;
    // No text is no value: the stored warning stays as it was.
    const HVRText stored = text ? HVRText(std::string(text, CharacterCut(text, kWarningMax))) : std::nullopt;
    QBX_TRACE(g_PluginTrace, 5, "SetWarningMsg: %zu bytes\n", stored ? stored->size() : 0);
    StoreUserValue(stored, "WarningMsg");
    return 0;
}

long CGMUsbKeyCommonEx::get_LastError() { return m_ulLastError; }

long CGMUsbKeyCommonEx::GetLastErrDesc(char* out) {
    CopyText(GMUsbKeyErrorMessage(m_ulLastError).c_str(), out);
    return m_ulLastError;
}
