/*
 * Maps script method names to calls on the signing interface through one constant table. A caller
 * finds the row with FindMethod, gets the buffer size from OutputRoom and then runs the row's call
 * with that buffer. The calls index their arguments unchecked, so the caller must first supply as
 * many texts as the row's argument count, and that count must cover the highest index used.
 */
#include "ScriptMethods.h"

#include <cstdlib>
#include <cstring>

#include "GMUsbKeyCommonEx.h"
#include "P10Request.h"
#include "SignBuffer.h"

namespace npplugin {

namespace {

using Args = std::vector<std::string>;

// Leading digits count and the rest is ignored: "12ab" gives 12, while "" and "abc" give 0 without
// an error.
int Number(const std::string& text) { return std::atoi(text.c_str()); }
// Gives the modifiable pointer that the signing interface takes. For an empty text it points at
// the terminating NUL.
char* Text(std::string& text) { return &text[0]; }

// The warning text, argument 4, is set first, and a nonzero code from that ends the call before
// anything is signed. Argument 3 is the text whose length OutputRoom measured, so outLen fits that
// same text.
long Sign(CGMUsbKeyCommonEx& core, Args& a, char* out, uint32_t outLen, bool byPubKey) {
    if (long r = core.SetWarningMsg(Text(a[4]))) return r;
    return byPubKey ? core.GMUsbKeySign_PubKey(Text(a[0]), Number(a[1]), Number(a[2]), a[3].c_str(), out, outLen)
                    : core.GMUsbKeySign(Text(a[0]), Number(a[1]), Number(a[2]), a[3].c_str(), out, outLen);
}

// The lambdas capture nothing, which lets them convert to plain function pointers. Rows of fixed
// size do not pass outLen on, so their size must cover whatever the called function writes.
const ScriptMethod kMethods[] = {
    {"GetPrintNumber", 0, static_cast<uint32_t>(GM_MEDIAID_BUFFER_SIZE), false, ResultKind::TextOrCode,
     [](CGMUsbKeyCommonEx& core, Args&, char* out, uint32_t) { return core.GetMediaID(out); }},
    {"GetDriverVersion", 0, 128, false, ResultKind::TextOrCode,
     [](CGMUsbKeyCommonEx& core, Args&, char* out, uint32_t) { return core.GetDriverVersion(out); }},
    {"GetActiveXVersion", 0, 128, false, ResultKind::TextOrCode,
     [](CGMUsbKeyCommonEx& core, Args&, char* out, uint32_t) { return core.GetVersion(out); }},
    {"InitUsbKey", 1, 0, false, ResultKind::Code,
     [](CGMUsbKeyCommonEx& core, Args& a, char*, uint32_t) { return core.CustInitCard(Text(a[0])); }},
    {"GetCertInfo", 1, static_cast<uint32_t>(GM_CERTINFO_OUT_SIZE), false, ResultKind::TextOrCode,
     [](CGMUsbKeyCommonEx& core, Args& a, char* out, uint32_t) { return core.GetCertInfo(Number(a[0]), out); }},
    {"GenerateCertRequest", 3, static_cast<uint32_t>(GM_P10_OUT_SIZE), false, ResultKind::TextOrCode,
     [](CGMUsbKeyCommonEx& core, Args& a, char* out, uint32_t) {
         return core.GMCreatePKCS10(Number(a[0]), Number(a[1]), Number(a[2]), out);
     }},
    {"ImportX509Cert", 1, 0, false, ResultKind::Code,
     [](CGMUsbKeyCommonEx& core, Args& a, char*, uint32_t) { return core.GMWritePKCS7(Text(a[0])); }},
    {"Sign", 5, 0, true, ResultKind::TextOrCode,
     [](CGMUsbKeyCommonEx& core, Args& a, char* out, uint32_t outLen) { return Sign(core, a, out, outLen, false); }},
    {"SignByPubMD5", 5, 0, true, ResultKind::TextOrCode,
     [](CGMUsbKeyCommonEx& core, Args& a, char* out, uint32_t outLen) { return Sign(core, a, out, outLen, true); }},
    {"SetCharset", 1, 0, false, ResultKind::Code,
     [](CGMUsbKeyCommonEx& core, Args& a, char*, uint32_t) { return core.SetCharset(Text(a[0])); }},
    {"SetLanguage", 1, 0, false, ResultKind::Code,
     [](CGMUsbKeyCommonEx& core, Args& a, char*, uint32_t) { return core.SetLanguage(Text(a[0])); }},
    {"GetLastErrCode", 0, 0, false, ResultKind::Code,
     [](CGMUsbKeyCommonEx& core, Args&, char*, uint32_t) { return core.get_LastError(); }},
};

}  // namespace

// The match is exact and case-sensitive. The pointer leads into the static table and needs no
// release.
const ScriptMethod* FindMethod(const char* name) {
    if (!name) return nullptr;
    for (const ScriptMethod& m : kMethods)
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

// signRoom is tested first because such rows have outSize 0, which would otherwise mean no buffer.
// A text of 300 bytes gives 800 Base64 characters, 13 line feeds and the fixed 8192, so 9005
// bytes; a missing argument 3 counts as length 0.
std::optional<uint32_t> OutputRoom(const ScriptMethod& method, const std::vector<std::string>& args) {
    if (!method.signRoom) return method.outSize;
    return SignBufferSize(args.size() > 3 ? args[3].size() : 0);
}

}  // namespace npplugin
