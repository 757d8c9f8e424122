// Shows the sample dialog once and prints its result: used by tests that need a process of its
// own (no display, an answer script, the first dialog on a thread other than main).
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "SampleDialog.h"
#include "platform/ui/Application.h"

static int showOnce(const std::string& lcid) {
    SampleDialog dialog(lcid, 1);
    int result = dialog.run();
    std::printf("result=%d name=%s pin-length=%zu platform=%s\n", result, dialog.name().toStdString().c_str(),
                dialog.pin().size(), std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "");
    std::fflush(stdout);
    return result;
}

int main(int argc, char** argv) {
    std::string lcid = "2052";
    bool onThread = false;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--thread")) onThread = true;
        else if (!std::strcmp(argv[i], "--lcid") && i + 1 < argc) lcid = argv[++i];
    }
    int result = 0;
    if (onThread) {
        std::thread t([&] { result = showOnce(lcid); });
        t.join();
    } else {
        result = showOnce(lcid);
    }
    return result == 1 ? 0 : 1;
}
