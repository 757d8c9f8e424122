/*
 * Waits for a dialog named "Confirm" through a driver script, records its title and closes it if
 * asked. The application must exist before the script is made and started. TitleFor looks up the
 * expected title in the installed texts, and an empty text counts as a test failure.
 */
#include "ConfirmWatch.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "language/HVRLocalized.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"

namespace tokentest {

struct ConfirmWatch::Impl {
    ulvex::ui::driver::Script script;
};

ConfirmWatch::ConfirmWatch(bool closeAtOnce) {
    // The library's dialogs run on the thread that made the application: the tests' main thread.
    ulvex::ui::ensureApplication();
    m_impl = std::make_unique<Impl>();
    // The callback writes into this watch through its address, so the object has to stay where it
    // was made.
    m_impl->script.dialog("Confirm").then([this, closeAtOnce](QWidget* w) {
        m_shown = true;
        m_title = w->windowTitle().toStdString();
        if (closeAtOnce) w->close();
    });
    m_impl->script.start();
}

ConfirmWatch::~ConfirmWatch() = default;

std::string ConfirmWatch::TitleFor(const char* textKey) {
    if (!textKey) return "Confirm";
    std::string text = HVRLocalized::localizedStringForKey(std::string(textKey), std::string("2052"));
    if (text.empty()) ADD_FAILURE() << "the installed language folders have no text " << textKey;
    return text;
}

}  // namespace tokentest
