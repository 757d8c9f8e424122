// The button confirmations of Pinpad_CreateKeyEx and the rows of the signature-information document.
#pragma once
#include <cstdint>
#include <vector>

#include "CSPInfo.h"
#include "pinpad/PadParam.h"

namespace pinpad {

// The plain confirmation (titled by the block's use type), polling fn until it answers something
// other than the waiting code; the callback's last answer (0xFFFFFFFF when it never answered,
// 0xE011F002 after the dialog's own time-out).
uint32_t confirmFlow(uint32_t socketID, PadConfirmFn fn, const tagPADPARAM& param);
// The signature confirmation with the rows of the block's document at 0xC0 (none when the
// pointer is NULL).
uint32_t confirmSignatureInfoFlow(uint32_t socketID, PadSignConfirmFn fn, const tagPADPARAM& param);

// Parses the document (utf8 non-zero: UTF-8, else GB 18030) and appends one row per child of the
// root that is displayed ("DisplayOnScreen" "true" in any case, with "name" and "value"), bold
// when highlightFlag is set, the value is not empty and highlight contains the name. False for no
// document, no root, or a displayed name that does not decode (rows before it stay).
bool GetCSPShowData(uint32_t utf8, const unsigned char* document, uint32_t length, const char* highlight,
                    uint32_t highlightFlag, std::vector<CSPInfo>* rows);

}  // namespace pinpad
