// The host app's "func" table over stand-in exports that record how they were called.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HostOperations.h"

using bridge::json;

namespace {

std::vector<std::string> g_calls;
long g_code = 0;
size_t g_signBuffer = 0;

// The call is recorded before the code is looked at, so a failing export still appears in g_calls.
// On a non-zero code the buffer stays untouched, and the reply has to come from the code: -102
// becomes "-102".
long writeText(const char* name, char* out, const char* text) {
    g_calls.push_back(name);
    // The copy has no bound. The longest texts used here are 10 characters, so the caller's buffer
    // needs at least 11 bytes with the terminating NUL.
    if (g_code == 0) std::strcpy(out, text);
    return g_code;
}
long fMediaId(char* out) { return writeText("GetMediaID", out, "0123456789"); }
long fDriver(char* out) { return writeText("GetDriverVersion", out, "2.0.0.1128"); }
long fVersion(char* out) { return writeText("GetVersion", out, "1.0.0.1"); }
// The argument goes into the entry as received, for example "CustInitCard(0123456789)", so a wrong
// or altered text fails the comparison. It must be a NUL-terminated string.
long fText(const char* name, char* in) {
    g_calls.push_back(std::string(name) + "(" + in + ")");
    return g_code;
}
long fInit(char* in) { return fText("CustInitCard", in); }
long fCharset(char* in) { return fText("SetCharset", in); }
long fLanguage(char* in) { return fText("SetLanguage", in); }
// Ignores g_code, so in a failing signing case only the signing call fails. With -201 set, the
// "-201" in the reply can only come from the signing export.
long fWarning(char* in) {
    g_calls.push_back(std::string("SetWarningMsg(") + in + ")");
    return 0;
}
long fWrite(char* in) { return fText("GMWritePKCS7", in); }
long fLastError() {
    g_calls.push_back("get_LastError");
    return 0;
}
// The temporary string lives until the end of the full expression, and writeText copies the name
// into g_calls before that, so passing c_str() here is valid.
long fCertInfo(int type, char* out) { return writeText(("GetCertInfo " + std::to_string(type)).c_str(), out, "MD5|CN=x|5"); }
// The three numbers are logged in the order received. The table case uses 1, 2 and 5, all
// different, so swapped arguments would show.
long fRequest(int c, int k, int h, char* out) {
    return writeText(("GMCreatePKCS10 " + std::to_string(c) + " " + std::to_string(k) + " " + std::to_string(h)).c_str(), out,
                     "P10|P7");
}
long fSign(char* dn, long hash, long flag, const char* data, char* out, unsigned int outLen) {
    g_signBuffer = outLen;
    return writeText(("GMUsbKeySign " + std::string(dn) + " " + std::to_string(hash) + " " + std::to_string(flag) + " " + data).c_str(),
                     out, "MIIB");
}
long fSignPub(char* md5, long hash, long flag, const char* data, char* out, unsigned int outLen) {
    g_signBuffer = outLen;
    return writeText(("GMUsbKeySign_PubKey " + std::string(md5) + " " + std::to_string(hash) + " " + std::to_string(flag) + " " + data).c_str(),
                     out, "MIIC");
}

// The stand-ins by export name, bound as LoadFunc binds the library's.
const std::map<std::string, void*> kStandIns = {
    {"get_LastError", reinterpret_cast<void*>(fLastError)}, {"GetMediaID", reinterpret_cast<void*>(fMediaId)},
    {"GetVersion", reinterpret_cast<void*>(fVersion)},      {"CustInitCard", reinterpret_cast<void*>(fInit)},
    {"SetCharset", reinterpret_cast<void*>(fCharset)},      {"SetLanguage", reinterpret_cast<void*>(fLanguage)},
    {"SetWarningMsg", reinterpret_cast<void*>(fWarning)},   {"GetCertInfo", reinterpret_cast<void*>(fCertInfo)},
    {"GMCreatePKCS10", reinterpret_cast<void*>(fRequest)},  {"GMUsbKeySign", reinterpret_cast<void*>(fSign)},
    {"GMUsbKeySign_PubKey", reinterpret_cast<void*>(fSignPub)}, {"GetDriverVersion", reinterpret_cast<void*>(fDriver)},
    {"GMWritePKCS7", reinterpret_cast<void*>(fWrite)},
};

hostapp::SignExports bindStandIns(const std::set<std::string>& without = {}, std::vector<std::string>* missed = nullptr) {
    return hostapp::BindExports(
        [&](const char* name) -> void* {
            const auto it = kStandIns.find(name);
            // Null stands for an export that is not there, either because the map lacks it or
            // because the test left it out.
            return it == kStandIns.end() || without.count(name) ? nullptr : it->second;
        },
        [&](const char* logName) {
            // What is collected is the log name, which can differ from the name looked up:
            // GetMediaID is reported as "GetMdediaID".
            if (missed) missed->push_back(logName);
        });
}

// GetLanguageList has no entry in the map, so it stays unbound even here.
hostapp::SignExports allExports() { return bindStandIns(); }

// The "ret" of one request, or nothing when the table gives no reply.
std::optional<std::string> run(const hostapp::SignExports& e, const json& args) {
    // The first entry with a matching func runs. No result can mean either an unknown func or an
    // operation that declined its arguments; the table below also has an answered row for each
    // func it expects to decline, which rules out the first reading.
    for (const bridge::Operation& op : hostapp::signOperations(e))
        if (op.func == args.value("func", "")) return op.run(args);
    return std::nullopt;
}

// One row: the request text, the value for g_code, the expected "ret" (nullopt for no reply) and
// the exact calls in order.
struct Case {
    const char* param;
    long code;
    std::optional<std::string> ret;
    std::vector<std::string> calls;
};

// Besides the mapping itself, the rows pin that numbers may arrive as numeric text ("HashType":"5"
// reaches the export as 5), that the warning text is set before signing, even when empty, and that
// isExtensionOK answers "0" without calling an export.
TEST(HostOperations, EveryFuncCallsItsExportWithItsArguments) {
    const Case cases[] = {
        {R"({"func":"GetPrintNumber"})", 0, "0123456789", {"GetMediaID"}},
        {R"({"func":"GetPrintNumber"})", -102, "-102", {"GetMediaID"}},
        {R"({"func":"GetDriverVersion"})", 0, "2.0.0.1128", {"GetDriverVersion"}},
        {R"({"func":"GetActiveXVersion"})", 0, "1.0.0.1", {"GetVersion"}},
        {R"({"func":"InitUsbKey","szPrintNumber":"0123456789"})", 0, "0", {"CustInitCard(0123456789)"}},
        {R"({"func":"GenerateCertRequest","certType":1,"keyType":"2","HashType":"5"})", 0, "P10|P7", {"GMCreatePKCS10 1 2 5"}},
        {R"({"func":"ImportX509Cert","szCert":"MIIC"})", 0, "0", {"GMWritePKCS7(MIIC)"}},
        {R"({"func":"ImportX509Cert","szCert":"MIIC"})", -353, "-353", {"GMWritePKCS7(MIIC)"}},
        {R"({"func":"Sign","strCertDn":"CN=a","HashType":"2","nFlag":1,"szData":"中文","szWarningMsg":"w"})", 0, "MIIB",
         {"SetWarningMsg(w)", "GMUsbKeySign CN=a 2 1 中文"}},
        {R"({"func":"SignByPubMD5","strPubMD5":"AB","HashType":5,"nFlag":"2","szData":"d","szWarningMsg":""})", -201, "-201",
         {"SetWarningMsg()", "GMUsbKeySign_PubKey AB 5 2 d"}},
        {R"({"func":"SetCharset","strCharSet":"GBK"})", 0, "0", {"SetCharset(GBK)"}},
        {R"({"func":"SetLanguage","strLan":"en_US"})", -106, "-106", {"SetLanguage(en_US)"}},
        {R"({"func":"GetLastErrCode"})", 0, "0", {"get_LastError"}},
        {R"({"func":"GetCertInfo","certType":0})", 0, "MD5|CN=x|5", {"GetCertInfo 0"}},
        {R"({"func":"isExtensionOK"})", 0, "0", {}},
        // A missing or mistyped argument: no reply, nothing called.
        {R"({"func":"Sign","strCertDn":"CN=a","HashType":2,"nFlag":1,"szData":"d"})", 0, std::nullopt, {}},
        {R"({"func":"Sign","strCertDn":"CN=a","HashType":2,"nFlag":1,"szData":"d","szWarningMsg":7})", 0, std::nullopt, {}},
        {R"({"func":"GenerateCertRequest","certType":1,"keyType":[2],"HashType":5})", 0, std::nullopt, {}},
        {R"({"func":"GetCertInfo","certType":null})", 0, std::nullopt, {}},
        {R"({"func":"InitUsbKey"})", 0, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // The expectations are shared by all rows, so the trace is what tells which request
        // failed.
        SCOPED_TRACE(c.param);
        // Without this the calls of earlier rows would still be in the log and the exact
        // comparison would fail.
        g_calls.clear();
        g_code = c.code;
        EXPECT_EQ(run(allExports(), json::parse(c.param)), c.ret);
        EXPECT_EQ(g_calls, c.calls);
    }
}

// The size is counted in UTF-16 units, not bytes or characters, and the text is chosen so that the
// three counts differ.
TEST(HostOperations, SignBufferIsTwiceTheDataInUtf16UnitsAnd8192) {
    g_code = 0;
    run(allExports(), {{"func", "Sign"}, {"strCertDn", "CN=a"}, {"HashType", 2}, {"nFlag", 1}, {"szData", "ab中😀"},
                       {"szWarningMsg", "w"}});
    // The letters and the Chinese character take one unit each and the emoji two, so 5 units give
    // 8202. Counting the 9 UTF-8 bytes would give 8210, and the 4 code points 8200.
    EXPECT_EQ(g_signBuffer, 2u * 5u + 8192u);
}

// Also fixes the order of the checks: arguments first, then the export, and only then any call.
TEST(HostOperations, AMissingExportIsLoggedNeverCalledAndAnswersNotSupported) {
    std::vector<std::string> missed;
    // Three names are left out on purpose; together with GetLanguageList that makes the four lines
    // expected below.
    const hostapp::SignExports e = bindStandIns({"GMWritePKCS7", "GMUsbKeySign", "GetMediaID"}, &missed);
    // In the binding order; GetLanguageList has no stand-in. The media id's line has its own spelling.
    EXPECT_EQ(missed, (std::vector<std::string>{"GetMdediaID", "GetLanguageList", "GMUsbKeySign", "GMWritePKCS7"}));
    g_calls.clear();
    g_code = 0;
    EXPECT_EQ(run(e, {{"func", "ImportX509Cert"}, {"szCert", "x"}}), "-411");
    EXPECT_EQ(run(e, {{"func", "Sign"}, {"strCertDn", "CN=a"}, {"HashType", 2}, {"nFlag", 1}, {"szData", "d"},
                      {"szWarningMsg", "w"}}),
              "-411");
    // SetWarningMsg is bound in this table, so an empty log shows that Sign looks for its signing
    // export before it sets the warning text.
    EXPECT_TRUE(g_calls.empty()) << "not even SetWarningMsg";
    EXPECT_EQ(run(e, {{"func", "ImportX509Cert"}}), std::nullopt) << "a missing argument still gets no reply";
}

}  // namespace
