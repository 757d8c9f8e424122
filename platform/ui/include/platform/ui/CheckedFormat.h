// Localised texts used as printf formats, applied only after checking that they hold exactly
// the conversion the caller supplies; any other text is shown as it stands.
#pragma once
#include <string>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

// When format holds exactly one integer conversion (d, i or u with optional flags "-+ 0#",
// width and precision of up to three digits, length h, hh, l or ll) and otherwise only text and
// "%%": the format applied to n. Else format unchanged.
ULVEX_UI_API std::string formatInt(const std::string& format, long long n);

// When format holds at most one text conversion ("%s" or "%@", optional "-", width and
// precision of up to three digits) and otherwise only text and "%%": the format applied to
// text. Else format unchanged.
ULVEX_UI_API std::string formatText(const std::string& format, const std::string& text);

}  // namespace ui
}  // namespace ulvex
