// Starting applications and addresses, and asking whether the browser shows a page; with recording fakes.
#pragma once
#include <deque>
#include <optional>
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

// The browser's name and version as it reports them ("Chromium", "156.0.8078.149").
struct BrowserVersion {
    std::string name;
    std::string version;
};

// The first line of a browser's --version answer read as name and version: the version is the
// first word that starts with a digit and holds a dot, the name the words before it. nullopt when
// there is no such word.
std::optional<BrowserVersion> ParseBrowserVersion(const std::string& answer);

// The installed browser's version: the setting BROWSER_VERSION read as a --version answer when it
// is set, else the answer of the browser program (setting LAUNCH_BROWSER) started with --version,
// which has two seconds to give it. nullopt when the browser is missing or names no version.
std::optional<BrowserVersion> InstalledBrowserVersion();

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
