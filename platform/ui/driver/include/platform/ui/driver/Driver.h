// Drives the suite's windows as a person would, through Qt's test events: finds the shown
// dialog by object name, types into its fields and presses its buttons.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ulvex {
namespace ui {
namespace driver {

// The active modal window (a sheet over a dialog is the active one), or null.
QWidget* activeModal();

// The shown top-level window with this object name (modal or not), or null.
QWidget* shownWindow(const QString& objectName);

// A child of root with this object name; else a visible button whose text is name.
QWidget* findWidget(QWidget* root, const QString& name);

// Focuses the field and types text into it key by key. False when there is no such widget.
bool typeInto(QWidget* root, const QString& field, const QString& text);

// Clicks the button (left button, in its middle). False when there is no such visible,
// enabled widget.
bool click(QWidget* root, const QString& button);

// A script of steps run by timers on the UI thread, so that it goes on while the code under
// test is inside its modal runs: each step is started from a new timer, so a click that opens
// a nested modal run does not hold up the steps after it.
class Script {
public:
    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Waits until a shown window has this object name (the active modal one when there is
    // one) and makes it the current window.
    Script& dialog(const QString& objectName);
    Script& type(const QString& field, const QString& text);
    Script& click(const QString& button);
    Script& wait(int ms);
    // Waits (without blocking the event loop) until condition holds; fails after timeoutMs.
    Script& waitUntil(std::function<bool()> condition, int timeoutMs = 5000);
    // Runs a check or an action with the current window.
    Script& then(std::function<void(QWidget* current)> step);

    // Adds the steps of an answer-script text: one step a line, "dialog NAME", "type FIELD TEXT"
    // (the rest of the line), "click BUTTON", "wait MS", "shot PNGFILE" (a picture of the current window); blank lines and lines starting with #
    // are skipped. False (and error()) for an unknown command.
    bool parse(const std::string& text);

    // Starts the steps on the calling (UI) thread. A "dialog" step fails after timeoutMs.
    void start(int timeoutMs = 10000, int pollMs = 10);
    // Called once when a step fails, before the shown windows are closed.
    void onFailure(std::function<void(const std::string&)> handler);
    bool finished() const;
    bool failed() const;
    const std::string& error() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace driver
}  // namespace ui
}  // namespace ulvex
