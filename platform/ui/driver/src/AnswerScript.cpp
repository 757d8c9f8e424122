/*
 * Loads the configured answer script and starts it, so that a process can run its windows without
 * a person. The text goes from the file through Script::parse into steps, which timers then run on
 * the UI thread after this code has returned. Problems are reported on standard error and the
 * application carries on without answers.
 */
#include "platform/ui/driver/AnswerScript.h"

#include <QApplication>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Settings.h"
#include "platform/ui/driver/Driver.h"

namespace ulvex {
namespace ui {
namespace driver {

// Must run on the UI thread, because the script's timers belong to the thread that starts them.
// The work happens at most once: after an empty setting, an unreadable file or a bad command,
// later calls do not try again.
void startConfiguredAnswerScript() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string path = settings::get("UI_ANSWER_SCRIPT");
        if (path.empty()) return;
        std::ifstream in(path);
        if (!in) {
            std::fprintf(stderr, "answer script %s: cannot be read\n", path.c_str());
            return;
        }
        std::stringstream text;
        // Reads the whole file at once, since parse takes the complete text and splits it into
        // lines itself.
        text << in.rdbuf();
        // Allocated and never deleted, because the steps run long after this function returns and
        // a destroyed script could not finish them.
        static Script* script = new Script();  // answers for the rest of the process
        // An unknown command stops here before anything is started, so a faulty script does not
        // answer some windows and then leave the rest.
        if (!script->parse(text.str())) {
            std::fprintf(stderr, "answer script %s: %s\n", path.c_str(), script->error().c_str());
            return;
        }
        // Set before start, so that a failure of the very first step is reported as well. The path
        // is captured by value because the handler outlives this local variable.
        script->onFailure([path](const std::string& why) {
            std::fprintf(stderr, "answer script %s: %s\n", path.c_str(), why.c_str());
        });
        script->start(static_cast<int>(settings::getInt("UI_ANSWER_TIMEOUT_MS")),
                      static_cast<int>(settings::getInt("UI_ANSWER_POLL_MS")));
    });
}

}  // namespace driver
}  // namespace ui
}  // namespace ulvex
