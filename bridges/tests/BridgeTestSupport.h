// Small helpers of the bridge's tests: the running host app (found by its single-instance lock),
// a signature checked with openssl cms against the stack's test CA, texts in GB18030.
#pragma once
#include <sys/types.h>

#include <memory>
#include <utility>
#include <string>

#include "BankPage.h"
#include "Stack.h"

namespace bridgetest {

// The host app's single-instance lock file under the current root.
std::string hostLockPath();
// The host app's log file under the current root.
std::string hostLogPath();

// A running host app, ended when the object ends: it was started by the monitor and would
// otherwise outlive the test (and hold the test runner's output open).
struct HostApp {
    pid_t pid = -1;
    // Waits until a host app holds its lock and has logged its launch; pid -1 when none did.
    static HostApp waitStarted(int timeoutMs);
    std::string log() const;
    // Ends it (by its pid) and waits until its lock is free.
    void stop();

    HostApp() = default;
    HostApp(HostApp&& other) noexcept : pid(other.pid) { other.pid = -1; }
    HostApp& operator=(HostApp&& other) noexcept {
        std::swap(pid, other.pid);
        return *this;
    }
    ~HostApp() { stop(); }
};

// The stack as the bank's page needs it: the monitor started with an answer script for the page's
// two PIN dialogs (enrolment and signature), the page's origin allowed, a fresh key plugged, and
// the host app that the monitor's launcher started for it. Throws std::runtime_error naming the
// part that did not come up.
struct PageStack {
    PageStack();
    ulvex::test::Stack stack;
    banktest::BankPage page;
    std::unique_ptr<montest::MonitorProcess> monitor;
    ulvex::test::PluggedKey key;
    HostApp host;
    // The key's serial: its first 10 characters are the media id the page reads.
    static constexpr const char* kSerial = "0123456789ABCDEF";
};

struct CmsCheck {
    int status = -1;
    std::string output;   // openssl's messages
    std::string content;  // the signed content it wrote
};

// openssl cms -verify of a Base64 SignedData against the stack's test CA.
CmsCheck verifyCms(ulvex::test::Stack& stack, const std::string& base64);

std::string gb18030(const std::string& utf8);

}  // namespace bridgetest
