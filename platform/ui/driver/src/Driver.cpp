/*
 * Plays a prepared list of steps against the program's Qt windows, so that a modal run can be
 * answered without a person. The step methods, or parse from text, append to one list; start
 * queues the first tick on the event loop, and ticks then take the steps in order, each queuing
 * its successor. A dialog step finds a window and stores it as the current one, on which later
 * typing and clicking act. Steps have to be added before the script finishes, because a finished
 * script does not resume.
 */
#include "platform/ui/driver/Driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <sstream>

namespace ulvex {
namespace ui {
namespace driver {

QWidget* activeModal() { return QApplication::activeModalWidget(); }

QWidget* shownWindow(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == objectName) return w;
    return nullptr;
}

// An object name wins over a button label. Labels are compared without any ampersand, so "&Save"
// is found as "Save". Only the label search demands visibility; a match by object name may be
// hidden, which is why click checks again.
QWidget* findWidget(QWidget* root, const QString& name) {
    if (!root) return nullptr;
    if (auto* w = root->findChild<QWidget*>(name)) return w;
    for (auto* b : root->findChildren<QAbstractButton*>()) {
        QString text = b->text();
        text.remove(QChar('&'));
        if (b->isVisible() && text == name) return b;
    }
    return nullptr;
}

// True means that the keys were sent, not that the field accepted them. Text already in the field
// is not cleared first.
bool typeInto(QWidget* root, const QString& field, const QString& text) {
    QWidget* w = findWidget(root, field);
    if (!w || !w->isEnabled()) return false;
    w->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(w, text);
    return true;
}

bool click(QWidget* root, const QString& button) {
    QWidget* w = findWidget(root, button);
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    return true;
}

namespace {

// The kind decides which members count: a is the window, field or button name, b the text to type,
// and ms the pause of Wait or the limit of WaitUntil.
struct Step {
    enum Kind { Dialog, Type, Click, Wait, WaitUntil, Then } kind = Dialog;
    QString a, b;
    int ms = 0;
    std::function<void(QWidget*)> fn;
    std::function<bool()> condition;
};

}  // namespace

struct Script::Impl : std::enable_shared_from_this<Script::Impl> {
    std::vector<Step> steps;
    size_t next = 0;
    // Becomes null by itself when the window is destroyed, so a later type or click step fails
    // instead of using a dead pointer.
    QPointer<QWidget> current;
    bool started = false, done = false, failed = false;
    std::string error;
    int timeoutMs = 10000, pollMs = 10;
    QElapsedTimer waiting;
    bool waitingStarted = false;
    std::function<void(const std::string&)> onFailure;

    void schedule(int ms) {
        // The timer holds only a weak reference: destroying the Script drops the pending tick. The
        // lock then keeps this object alive while a tick runs, even if a step destroys the Script.
        std::weak_ptr<Impl> weak = shared_from_this();
        QTimer::singleShot(ms, qApp, [weak] {
            if (auto self = weak.lock()) self->tick();
        });
    }

    void fail(const std::string& why) {
        // Set before the handler and the closing of windows, either of which may run events: a
        // tick already queued then returns at once.
        done = failed = true;
        error = why;
        if (onFailure) onFailure(why);
        // Leave nothing waiting for a person: close every shown window, so modal runs end.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
    }

    QWidget* findDialog(const QString& name) {
        // An active modal window hides all others from the search: a shown window with the right
        // name is not found until that modal run has ended.
        if (QWidget* modal = activeModal()) return modal->objectName() == name ? modal : nullptr;
        return shownWindow(name);
    }

    void tick() {
        if (done) return;
        // Reached by an empty script, and one tick after a final dialog or wait step.
        if (next >= steps.size()) {
            done = true;
            return;
        }
        // A copy, because a step's function may append to the script and so move the vector's
        // elements.
        Step step = steps[next];
        const std::string where = "step " + std::to_string(next + 1) + ": ";
        if (step.kind == Step::Dialog) {
            QWidget* w = findDialog(step.a);
            if (!w) {
                // The clock starts at the first miss and is reset on success, so every dialog step
                // has the full timeout to itself. With 10000 and 10 ms, the search repeats about
                // every 10 ms and fails at the first miss after 10000 ms.
                if (!waitingStarted) {
                    waiting.start();
                    waitingStarted = true;
                }
                if (waiting.elapsed() > timeoutMs) {
                    QWidget* modal = activeModal();
                    fail(where + "no window \"" + step.a.toStdString() + "\" appeared (active modal: \"" +
                         (modal ? modal->objectName().toStdString() : std::string()) + "\")");
                } else {
                    schedule(pollMs);
                }
                return;
            }
            waitingStarted = false;
            current = w;
            next++;
            schedule(0);
            return;
        }
        if (step.kind == Step::WaitUntil) {
            // Asked before the clock is looked at, so a condition that already holds passes
            // whatever the limit.
            if (!step.condition()) {
                if (!waitingStarted) {
                    waiting.start();
                    waitingStarted = true;
                }
                if (waiting.elapsed() > step.ms) fail(where + "the awaited condition did not come true");
                else schedule(pollMs);
                return;
            }
            waitingStarted = false;
            next++;
            if (next >= steps.size()) done = true;
            else schedule(0);
            return;
        }
        // The next step is scheduled before this one runs: this one may enter a nested modal run.
        next++;
        const bool last = next >= steps.size();
        // A final wait still needs a tick, which marks the script done after the pause. If a click
        // opens a modal run, the tick queued here fires inside that run's loop, and the next step
        // can answer it.
        if (!last || step.kind == Step::Wait) schedule(step.kind == Step::Wait ? step.ms : pollMs);
        switch (step.kind) {
        case Step::Type:
            if (!typeInto(current, step.a, step.b)) fail(where + "no field \"" + step.a.toStdString() + "\"");
            break;
        case Step::Click:
            if (!driver::click(current, step.a)) fail(where + "no button \"" + step.a.toStdString() + "\"");
            break;
        case Step::Then:
            step.fn(current);
            break;
        default:
            break;
        }
        // When the final click or function enters a modal run, this is reached only after that run
        // returns; until then finished() stays false, unless the script failed.
        if (last && step.kind != Step::Wait) done = true;
    }
};

// Has to be owned by a shared_ptr, since schedule calls shared_from_this.
Script::Script() : m_impl(std::make_shared<Impl>()) {}
Script::~Script() = default;

Script& Script::dialog(const QString& objectName) {
    Step step;
    step.kind = Step::Dialog;
    step.a = objectName;
    m_impl->steps.push_back(std::move(step));
    return *this;
}

Script& Script::type(const QString& field, const QString& text) {
    Step step;
    step.kind = Step::Type;
    step.a = field;
    step.b = text;
    m_impl->steps.push_back(std::move(step));
    return *this;
}

Script& Script::click(const QString& button) {
    Step step;
    step.kind = Step::Click;
    step.a = button;
    m_impl->steps.push_back(std::move(step));
    return *this;
}

Script& Script::wait(int ms) {
    Step step;
    step.kind = Step::Wait;
    step.ms = ms;
    m_impl->steps.push_back(std::move(step));
    return *this;
}

Script& Script::waitUntil(std::function<bool()> condition, int timeoutMs) {
    Step step;
    step.kind = Step::WaitUntil;
    step.ms = timeoutMs;
    step.condition = std::move(condition);
    m_impl->steps.push_back(std::move(step));
    return *this;
}

// The function receives null when no dialog step has come before it or the window has since been
// destroyed.
Script& Script::then(std::function<void(QWidget*)> step) {
    Step s;
    s.kind = Step::Then;
    s.fn = std::move(step);
    m_impl->steps.push_back(std::move(s));
    return *this;
}

// Stops at the first bad line and records its number, counting blank and comment lines. Steps from
// earlier lines stay in the list, and the failure handler is not called.
bool Script::parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        size_t sp = line.find(' ');
        std::string command = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        // Trimmed for the other commands, while type reads the untrimmed rest to keep spaces in
        // its value: "type name Ann Lee" gives field "name" and value "Ann Lee". A field name
        // therefore cannot contain a space here, but a button label can.
        QString arg = QString::fromStdString(rest).trimmed();
        if (command == "dialog" && !arg.isEmpty()) {
            dialog(arg);
        } else if (command == "click" && !arg.isEmpty()) {
            click(arg);
        } else if (command == "type") {
            size_t fieldEnd = rest.find(' ');
            QString field = QString::fromStdString(rest.substr(0, fieldEnd));
            QString value = fieldEnd == std::string::npos ? QString() : QString::fromStdString(rest.substr(fieldEnd + 1));
            if (field.isEmpty()) {
                m_impl->failed = true;
                m_impl->error = "line " + std::to_string(number) + ": type needs a field";
                return false;
            }
            type(field, value);
        } else if (command == "shot" && !arg.isEmpty()) {
            // A picture of the current window, as a PNG file.
            const QString path = arg;
            // Runs when its turn comes, not during parsing, and does nothing if the window is
            // gone.
            then([path](QWidget* current) {
                if (current) current->grab().save(path, "PNG");
            });
        } else if (command == "wait") {
            bool ok = false;
            int ms = arg.toInt(&ok);
            if (!ok || ms < 0) {
                m_impl->failed = true;
                m_impl->error = "line " + std::to_string(number) + ": wait needs milliseconds";
                return false;
            }
            wait(ms);
        } else {
            m_impl->failed = true;
            m_impl->error = "line " + std::to_string(number) + ": unknown command \"" + line + "\"";
            return false;
        }
    }
    return true;
}

void Script::start(int timeoutMs, int pollMs) {
    // Later calls change nothing, not even the timings. No step runs inside start itself, so the
    // caller can go on to open the window the script waits for.
    if (m_impl->started) return;
    m_impl->started = true;
    m_impl->timeoutMs = timeoutMs;
    m_impl->pollMs = pollMs;
    m_impl->schedule(0);
}

void Script::onFailure(std::function<void(const std::string&)> handler) { m_impl->onFailure = std::move(handler); }

// Also true after a step has failed; failed() tells the two endings apart.
bool Script::finished() const { return m_impl->done; }
bool Script::failed() const { return m_impl->failed; }
const std::string& Script::error() const { return m_impl->error; }

}  // namespace driver
}  // namespace ui
}  // namespace ulvex
