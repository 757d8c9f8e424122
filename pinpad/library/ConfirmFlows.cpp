/*
 * Shows the two button confirmations and turns a signature-information document into the rows of
 * the second one. The document is parsed first, its names and values are converted to UTF-8, and
 * the rows then go to the dialog together with the caller's callback and the waiting code. The
 * callback's answer is collected from the dialog only after its modal run has ended. Both flows
 * take the language from the process-wide setting at the moment of the call, so it has to be set
 * beforehand.
 */
#include "ConfirmFlows.h"

#include <iconv.h>
#include <strings.h>

#include <cstring>
#include <optional>
#include <string>

#include "ConfirmController.h"
#include "ConfirmSignatureInfoController.h"
#include "PadLanguage.h"
#include "pinpad/SignInfoData.h"
#include "platform/ui/Application.h"
#include "xml/CXMLDoc.h"

namespace pinpad {
namespace {

// The bytes as UTF-8 text, or nothing when they are not valid in their encoding.
std::optional<std::string> decode(const char* bytes, bool utf8) {
    // UTF-8 input also goes through iconv, because the conversion doubles as the validity check.
    iconv_t cd = iconv_open("UTF-8", utf8 ? "UTF-8" : "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four output bytes per input byte are ample: a two-byte GB 18030 character becomes at most
    // three UTF-8 bytes, a four-byte one at most four.
    std::string in(bytes), out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // An invalid or cut-off sequence makes iconv return -1. Empty input passes and yields an empty
    // string, not nullopt.
    if (rc == static_cast<size_t>(-1) || srcLeft != 0) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

const char* valueOf(const CXMLNode* node, const char* name) {
    const CXMLProperty* property = node->FindProperty(name);
    return property ? property->GetValue() : nullptr;
}

}  // namespace

bool GetCSPShowData(uint32_t utf8, const unsigned char* document, uint32_t length, const char* highlight,
                    uint32_t highlightFlag, std::vector<CSPInfo>* rows) {
    if (!document) return false;
    CXMLDoc doc;
    if (!doc.SetXMLData(document, length)) return false;
    const CXMLNode* root = doc.FindRootNode();
    if (!root) return false;
    for (const CXMLNode* child = root->GetFirstChild(); child; child = child->GetNextNode()) {
        const char* shown = valueOf(child, "DisplayOnScreen");
        const CXMLProperty* nameProperty = child->FindProperty("name");
        const CXMLProperty* valueProperty = child->FindProperty("value");
        if (!shown || strcasecmp(shown, "true") != 0 || !nameProperty || !valueProperty) continue;
        const char* nameBytes = nameProperty->GetValue() ? nameProperty->GetValue() : "";
        const auto name = decode(nameBytes, utf8 != 0);
        if (!name) return false;
        // With rows NULL the loop only checks that the displayed names decode; values are not
        // looked at.
        if (!rows) continue;
        const char* valueBytes = valueProperty->GetValue() ? valueProperty->GetValue() : "";
        // The match is a substring search on the raw bytes, so highlight must be in the document's
        // encoding. With highlight "Amount;Payee", the name "Amount" turns bold.
        const bool bold = highlightFlag != 0 && highlight && *valueBytes && std::strstr(highlight, nameBytes);
        // Unlike a name, a value that does not decode does not end the parse; its row gets an
        // empty value.
        const std::string value = decode(valueBytes, utf8 != 0).value_or(std::string());
        rows->emplace_back(bold, QString::fromStdString(*name), QString::fromStdString(value));
    }
    return true;
}

uint32_t confirmFlow(uint32_t socketID, PadConfirmFn fn, const tagPADPARAM& param) {
    ulvex::ui::ensureApplication();
    ConfirmController dialog;
    dialog.initParam(static_cast<int>(dialogLcid()), fn, param.slotId, socketID, param.useType, param.pinNotSet != 0,
                     1, PAD_WAIT_BUTTON, param.timeoutFlag != 0, param.triesLeft);
    dialog.runModalDialog();
    return dialog.fnCallBackReturn();
}

uint32_t confirmSignatureInfoFlow(uint32_t socketID, PadSignConfirmFn fn, const tagPADPARAM& param) {
    std::vector<CSPInfo> rows;
    if (const auto* block = static_cast<const _S_QELB_PINPADDATA*>(param.signInfo))
        GetCSPShowData(block->encoding, block->document, block->docLength, block->highlightText,
                       block->highlightFlag, &rows);
    ulvex::ui::ensureApplication();
    ConfirmSignatureInfoController dialog;
    dialog.initParam(static_cast<int>(dialogLcid()), fn, param.slotId, socketID, 1, PAD_WAIT_BUTTON, rows,
                     param.timeoutFlag != 0, param.fpkVer, param.isUtf8, param.insRecv, param.insRecvLength,
                     param.fontMap, param.fontMapLength);
    dialog.runModalDialog();
    return dialog.fnCallBackReturn();
}

}  // namespace pinpad
