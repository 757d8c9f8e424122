/*
 * Runs a dialog from a one-time load to its result: runModalDialog loads, waits and returns what
 * done or cancel stored just before closing the window.
 */
#include "WindowController.h"

#include "language/HVRLocalized.h"

namespace UlvexTools {

WindowController::WindowController(const char* nibName, QWidget* parent) : HVRWindow(parent) {
    setObjectName(nibName);
    // The lambda makes a virtual call at closing time, so a subclass's override runs.
    connect(this, &Window::windowWillClose, this, [this] { onWindowWillClose(); });
}

WindowController::~WindowController() = default;

void WindowController::loadWindow() {
    if (m_loaded) return;
    // Set first, so a loadWindow call made during the set-up returns at once.
    m_loaded = true;
    awakeFromNib();
    windowDidLoad();
}

void WindowController::awakeFromNib() {
    refreshUILanguage();
    _dialogReturn = 0;
}

unsigned long WindowController::runModalDialog() {
    loadWindow();
    adjustSize();
    centerOnScreen();
    runModal();
    hide();
    return _dialogReturn;
}

void WindowController::done() {
    _dialogReturn = 1;
    closeDialog();
}

void WindowController::cancel() {
    _dialogReturn = 0;
    closeDialog();
}

void WindowController::closeDialog() { close(); }

QString WindowController::localized(const char* key) const {
    // _lang is read at each call, so a new language shows only after refreshUILanguage.
    return QString::fromStdString(HVRLocalized::localizedStringForKey(std::string(key), _lang));
}

}  // namespace UlvexTools
