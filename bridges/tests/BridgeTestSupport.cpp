/*
 * Brings up all that a bank page needs and checks what comes out of it. PageStack builds the stack
 * and the page server, starts the monitor with the page's origin and the PIN answers in its
 * environment, plugs a key and waits for the host app that follows. That order matters, since the
 * children inherit settings made before they start. The host app is not a child of the test, so it
 * is found and watched through its lock file and log. verifyCms and gb18030 serve the checks on
 * the resulting signature.
 */
#include "BridgeTestSupport.h"

#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include "BankPage.h"
#include "ProgramRun.h"
#include "Stack.h"
#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace bridgetest {

// Holds the effective user id, so users do not share a lock. It must name the very file that the
// host app locks, or waitStarted finds nobody.
std::string hostLockPath() {
    return ulvex::paths::tmpDir() + "/." + ulvex::paths::bankCode() + "_Halvinor_Sign." + std::to_string(::geteuid()) + ".lock";
}

std::string hostLogPath() { return ulvex::paths::resolve("/tmp/varno/safariVARNO.log"); }

HostApp HostApp::waitStarted(int timeoutMs) {
    HostApp app;
    ulvex::test::eventually(
        [&] {
            app.pid = banktest::lockHolder(hostLockPath());
            return app.pid > 0 && app.log().find("Extension state") != std::string::npos;
        },
        timeoutMs);
    // The wait may end with the lock held but no launch logged. Setting -1 reports that as not
    // started, and stop() then leaves the process alone.
    if (app.log().find("Extension state") == std::string::npos) app.pid = -1;
    return app;
}

std::string HostApp::log() const { return ulvex::test::readFile(hostLogPath()); }

void HostApp::stop() {
    // Also protects kill: a pid of 0 or -1 would signal a whole group or every process within
    // reach.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // waitpid works for children alone, so the freed lock serves as the sign of the exit.
    ulvex::test::eventually([] { return banktest::lockHolder(hostLockPath()) <= 0; }, 10000);
    pid = -1;
}

namespace {

ulvex::test::StackOptions withoutMonitor() {
    ulvex::test::StackOptions options;
    options.startMonitor = false;  // started below, once the answer script is in place
    options.launchApps = true;     // the monitor starts the host app on the key's arrival
    return options;
}

const char kPinAnswer[] = "dialog VerifyPin\ntype _pinValue 12345678\nclick _done\n";

}  // namespace

// Members are destroyed in reverse order: the host app is stopped first, while the monitor and
// stack still exist.
PageStack::PageStack() : stack(withoutMonitor()), page(stack) {
    // The native side is the browser's child and reads its settings from this environment.
    ::setenv("ULVEX_BRIDGE_ALLOWED_ORIGINS", page.origin().c_str(), 1);
    ulvex::settings::reload();
    // The monitor's children (the host app) read the answer script named in this environment.
    stack.answerScript(std::string(kPinAnswer) + kPinAnswer);
    monitor = stack.startMonitor({{"QT_QPA_PLATFORM", "offscreen"},
                                  {"ULVEX_UI_ANSWER_TIMEOUT_MS", "60000"},
                                  {"ULVEX_PINPAD_SIGN_POLL_MS", "50"}});
    if (!monitor->waitReady(ulvex::test::Stack::controlSocket())) throw std::runtime_error("the monitor did not start");
    keysim::bus::KeySpec spec;
    spec.serial = kSerial;
    key = stack.plug(spec);
    if (!key.slot) throw std::runtime_error("the monitor did not serve the key");
    host = HostApp::waitStarted(20000);
    if (host.pid <= 0) throw std::runtime_error("the monitor's launcher did not start the host app");
}

CmsCheck verifyCms(ulvex::test::Stack& stack, const std::string& base64) {
    const std::string dir = stack.root().at("/tmp");
    ulvex::test::writeFile(dir + "/signature.b64", base64);
    ulvex::test::writeFile(dir + "/ca.pem", stack.ca().certificatePem());
    CmsCheck check;
    p11e2e::ToolRun decode = p11e2e::RunProgram({"openssl", "base64", "-d", "-in", dir + "/signature.b64", "-out", dir + "/signature.der"});
    // A failed decode leaves status at -1 and content empty, with openssl's message in output.
    if (decode.status != 0) {
        check.output = decode.output;
        return check;
    }
    // -binary keeps openssl from converting line ends, so the content can be compared byte by
    // byte.
    p11e2e::ToolRun run = p11e2e::RunProgram({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir + "/signature.der",
                                              "-CAfile", dir + "/ca.pem", "-binary", "-out", dir + "/content.bin"});
    check.status = run.status;
    check.output = run.output;
    check.content = ulvex::test::readFile(dir + "/content.bin");
    return check;
}

std::string gb18030(const std::string& utf8) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    // A GB18030 character takes at most four bytes and a UTF-8 one at least one, so this is
    // enough. For 付, 3 bytes in, the buffer is 12, iconv leaves outLeft at 10 and the result is 2
    // bytes.
    std::string out(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* to = &out[0];
    size_t inLeft = utf8.size(), outLeft = out.size();
    iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace bridgetest
