// Starting applications and addresses, and asking whether the browser shows a page; with recording fakes.
#pragma once
#include <deque>
#include <string>
#include <vector>

namespace ulvex {
namespace launch {

class ILauncher {
public:
    virtual ~ILauncher() = default;
    // Starts an installed application: "NAME.app" as a program file, or a bundle folder holding
    // Contents/MacOS/NAME. False when it could not be started.
    virtual bool OpenApplication(const std::string& appPath) = 0;
    // Starts the web browser without an address.
    virtual bool StartBrowser() = 0;
    // Opens an address in the browser (xdg-open, as one argument).
    virtual bool OpenAddress(const std::string& address) = 0;
};

enum class ProbeResult { PageNotShown, PageShown, CouldNotRun };

class IBrowserProbe {
public:
    virtual ~IBrowserProbe() = default;
    // Whether a tab of the browser shows the address or a page of that title. Implementations
    // log neither titles nor addresses of the tabs they look at.
    virtual ProbeResult SignInPageShown(const std::string& address, const std::string& title) = 0;
};

// The platform's own: programs through posix_spawn with an argument vector, never a shell.
ILauncher& SystemLauncher();
// This platform has no way to look into the browser's tabs: always CouldNotRun.
IBrowserProbe& SystemBrowserProbe();

// Records each call as "app PATH", "browser" or "open ADDRESS"; answers result.
class RecordingLauncher : public ILauncher {
public:
    bool OpenApplication(const std::string& appPath) override;
    bool StartBrowser() override;
    bool OpenAddress(const std::string& address) override;
    std::vector<std::string> calls;
    bool result = true;
};

// Answers from a list (the last answer repeats); counts its calls.
class ScriptedBrowserProbe : public IBrowserProbe {
public:
    explicit ScriptedBrowserProbe(std::deque<ProbeResult> answers) : m_answers(std::move(answers)) {}
    ProbeResult SignInPageShown(const std::string& address, const std::string& title) override;
    int calls = 0;

private:
    std::deque<ProbeResult> m_answers;
};

}  // namespace launch
}  // namespace ulvex
