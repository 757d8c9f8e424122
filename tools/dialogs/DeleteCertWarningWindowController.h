// The warning before a certificate is deleted ("DeleteCertWarningWindowController"): two warning
// texts, OK (delete) and Cancel. The main window sets its language and slot before each run.
#pragma once
#include <QLabel>
#include <QPushButton>

#include "WindowController.h"

namespace UlvexTools {

class DeleteCertWarningWindowController : public WindowController {
    Q_OBJECT
public:
    explicit DeleteCertWarningWindowController(QWidget* parent = nullptr);

    unsigned long slotID() const { return _slotID; }
    void setSlotID(unsigned long slotID) { _slotID = slotID; }
    void refreshUILanguage() override;

protected:
    void windowDidLoad() override { refreshUILanguage(); }

private:
    unsigned long _slotID = 0;
    QLabel *_info1, *_info2;
    QPushButton *_done, *_cancel;
};

}  // namespace UlvexTools
