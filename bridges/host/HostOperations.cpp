/*
 * Builds the table that maps each "func" name to a lambda over one export. A lambda first reads
 * its arguments from the JSON, then checks that its export was bound, then calls it and turns the
 * result into the "ret" text. An absent or mistyped argument gives no value, while an unbound
 * export gives the text "-411". The fixed-size outputs share one static area, so these operations
 * must not run at the same time.
 */
#include "HostOperations.h"

#include <cstring>
#include <string>
#include <vector>

namespace hostapp {

namespace {

using bridge::intArgument;
using bridge::json;
using bridge::textArgument;
using bridge::textOrCode;
using Ret = std::optional<std::string>;

// The one 64 KiB output area for the fixed-size outputs, zeroed for each call.
char* outputArea() {
    // Allocated once and reused: the pointer stays valid, but the next call wipes the text, so a
    // result must be copied out before then. Zeroing also keeps an earlier answer from showing
    // behind a shorter one.
    static std::vector<char> area(64 * 1024);
    std::memset(area.data(), 0, area.size());
    return area.data();
}

const std::string kNotSupported = std::to_string(kNotSupportedCode);

// An operation without arguments that writes a text: "text or code".
bridge::Operation textOut(const char* func, long (*fn)(char*)) {
    // The pointer is captured by value when the table is built; a later change to the SignExports
    // does not reach it.
    return {func, [fn](const json&) -> Ret {
                if (!fn) return kNotSupported;
                char* out = outputArea();
                return textOrCode(fn(out), out);
            }};
}

// An operation with one text argument: "0" or the code.
bridge::Operation textIn(const char* func, const char* key, long (*fn)(char*)) {
    return {func, [fn, key](const json& args) -> Ret {
                std::optional<std::string> text = textArgument(args, key);
                // Arguments are tested before the export, so a malformed request gives no value
                // even when the export is missing. An empty string counts as present.
                if (!text) return std::nullopt;
                if (!fn) return kNotSupported;
                // The export takes a writable char*, so it gets the local copy, which lives until
                // the call returns.
                return std::to_string(fn(text->data()));
            }};
}

// "Sign" and "SignByPubMD5": the warning text first; when it was stored, the signature into a
// buffer of 2 x (UTF-16 length of the data) + 8192 bytes.
bridge::Operation sign(const char* func, const char* certKey, const SignExports& e,
                       long (*fn)(char*, long, long, const char*, char*, unsigned int)) {
    // Copied to a local so that the lambda holds the pointer itself and does not depend on the
    // lifetime of e.
    auto setWarning = e.SetWarningMsg;
    return {func, [=](const json& args) -> Ret {
                auto cert = textArgument(args, certKey);
                auto hash = intArgument(args, "HashType");
                auto flag = intArgument(args, "nFlag");
                auto data = textArgument(args, "szData");
                auto warning = textArgument(args, "szWarningMsg");
                if (!cert || !hash || !flag || !data || !warning) return std::nullopt;
                if (!setWarning || !fn) return kNotSupported;
                const long warned = setWarning(warning->data());
                // Without a stored warning nothing is signed; the setter's own code becomes the
                // answer.
                if (warned != 0) return std::to_string(warned);
                // For 300 ASCII characters this is 2 x 300 + 8192 = 8792 bytes; for 100 characters
                // of three UTF-8 bytes each it is 8392. Empty data still gets 8192, so out.back()
                // below is valid.
                std::vector<char> out(2 * bridge::utf16Length(*data) + 8192, 0);
                const long code = fn(cert->data(), *hash, *flag, data->c_str(), out.data(), static_cast<unsigned>(out.size()));
                // Ends the text even when the export has filled the buffer to its last byte.
                out.back() = '\0';
                return textOrCode(code, out.data());
            }};
}

}  // namespace

std::vector<bridge::Operation> signOperations(const SignExports& e) {
    std::vector<bridge::Operation> ops;
    ops.push_back(textOut("GetPrintNumber", e.GetMediaID));
    ops.push_back(textOut("GetDriverVersion", e.GetDriverVersion));
    ops.push_back(textOut("GetActiveXVersion", e.GetVersion));
    ops.push_back(textIn("InitUsbKey", "szPrintNumber", e.CustInitCard));
    auto request = e.GMCreatePKCS10;
    ops.push_back({"GenerateCertRequest", [request](const json& args) -> Ret {
                       auto certType = intArgument(args, "certType");
                       auto keyType = intArgument(args, "keyType");
                       auto hashType = intArgument(args, "HashType");
                       if (!certType || !keyType || !hashType) return std::nullopt;
                       if (!request) return kNotSupported;
                       char* out = outputArea();
                       return textOrCode(request(*certType, *keyType, *hashType, out), out);
                   }});
    ops.push_back(textIn("ImportX509Cert", "szCert", e.GMWritePKCS7));
    // The two signing entries differ only in the key that names the certificate and in the export
    // called.
    ops.push_back(sign("Sign", "strCertDn", e, e.GMUsbKeySign));
    ops.push_back(sign("SignByPubMD5", "strPubMD5", e, e.GMUsbKeySign_PubKey));
    ops.push_back(textIn("SetCharset", "strCharSet", e.SetCharset));
    ops.push_back(textIn("SetLanguage", "strLan", e.SetLanguage));
    auto lastError = e.get_LastError;
    ops.push_back({"GetLastErrCode", [lastError](const json&) -> Ret {
                       if (!lastError) return kNotSupported;
                       return std::to_string(lastError());
                   }});
    auto certInfo = e.GetCertInfo;
    ops.push_back({"GetCertInfo", [certInfo](const json& args) -> Ret {
                       auto certType = intArgument(args, "certType");
                       if (!certType) return std::nullopt;
                       if (!certInfo) return kNotSupported;
                       char* out = outputArea();
                       return textOrCode(certInfo(*certType, out), out);
                   }});
    // Needs no export, so it answers "0" whenever the table is reached.
    ops.push_back({"isExtensionOK", [](const json&) -> Ret { return std::string("0"); }});
    return ops;
}

}  // namespace hostapp
