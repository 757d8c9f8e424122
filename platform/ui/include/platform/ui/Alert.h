// An alert: message text, informative text, an icon and buttons, run modally or attached to a
// window as a sheet (window-modal, not blocking the caller).
#pragma once
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <vector>

#include "platform/ui/Window.h"

namespace ulvex {
namespace ui {

class ULVEX_UI_API Alert : public Window {
    Q_OBJECT
public:
    enum Style { Warning = 0, Informational = 1, Critical = 2 };
    // Result of the first, second, ... button added.
    enum { FirstButton = 1000 };

    explicit Alert(QWidget* parent = nullptr);

    void setMessageText(const QString& text);
    void setInformativeText(const QString& text);
    void setAlertStyle(Style style);
    Style alertStyle() const { return m_style; }
    // An icon file; a missing or unreadable file leaves the style's icon.
    void setIconFile(const QString& path);

    // Adds a button; the first is the default (Return) button and stands rightmost. Its object
    // name is "alertButton<result>", its result FirstButton + its index.
    QPushButton* addButton(const QString& title);
    const std::vector<QPushButton*>& buttons() const { return m_buttons; }

    QString messageText() const;
    QString informativeText() const;

    // Application-modal run: the pressed button's result, or Abort when the alert was closed.
    int runModal();

    // Shows the alert window-modal over window and returns at once; when a button is pressed
    // (or the sheet is closed, Abort), the sheet is hidden, completion runs on the UI thread and
    // the alert deletes itself later: create it with new and do not keep the pointer.
    void beginSheetModalForWindow(QWidget* window, std::function<void(int)> completion);

private:
    void buttonPressed(int result);
    void updateIcon();
    QLabel* m_icon;
    QLabel* m_message;
    QLabel* m_informative;
    QWidget* m_buttonRow;
    std::vector<QPushButton*> m_buttons;
    Style m_style = Warning;
    QString m_iconFile;
    std::function<void(int)> m_completion;
    bool m_sheet = false;
};

}  // namespace ui
}  // namespace ulvex
