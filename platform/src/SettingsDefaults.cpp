// Every setting of the suite with its built-in default. The defaults are the values of the system
// as delivered; tests and installations override them (settings.plist, ULVEX_<KEY>).
// Keep each subsystem's settings in its own block.
#include "platform/Settings.h"

namespace ulvex {
namespace settings {

const std::vector<Default>& defaults() {
    static const std::vector<Default> table = {
        // --- suite-wide
        {"BANK_CODE", "VARNO", "bank code of this edition; names sockets, lock files and started apps"},

        // --- base library
        {"TRACE_FILE", "/tmp/Ulvex_VARNO.log", "shared trace log of the token library, PKCS#11 module and monitor"},

        // --- crypto layer

        // --- device monitor

        // --- token library

        // --- PKCS#11 module

        // --- localisation
        {"PREFERRED_LANGUAGE", "", "the user's preferred system language (\"en\", \"zh-Hans\"); empty: from $LANGUAGE or the locale"},

        // --- PIN pad

        // --- signing library

        // --- browser bridges

        // --- tools app

        // --- uninstaller

        // --- platform layer and test tools
        {"UI_FONT_FAMILY", "WenQuanYi Zen Hei", "font of every window; it must draw Chinese as well as Latin text"},
        {"UI_ANSWER_SCRIPT", "", "answer script that answers the windows of an unattended run (dialog/type/click/wait lines)"},
        {"UI_ANSWER_TIMEOUT_MS", "10000", "how long an answer script waits for a window it names"},
        {"UI_ANSWER_POLL_MS", "20", "how often an answer script looks for the next window"},
    };
    return table;
}

}  // namespace settings
}  // namespace ulvex
