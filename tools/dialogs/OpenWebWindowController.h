// The quick-login dialog ("OpenWebWindowController"): a choice between open (column 0) and
// closed (column 1) for the key's quick-login flag, OK and Cancel. It closes itself, with 0, when
// a key is removed ("kDeviceRemoveWindowClose", from any thread).
#pragma once
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>

#include "WindowController.h"
#include "platform/ui/NotificationCenter.h"

namespace UlvexTools {

extern const char* const kDeviceRemoveWindowClose;

class OpenWebWindowController : public WindowController {
    Q_OBJECT
public:
    explicit OpenWebWindowController(QWidget* parent = nullptr);
    ~OpenWebWindowController() override;

    // Language and the current flag: copied.
    void initParam(const std::string& lang, bool webFlag);

    // 1 with the chosen flag in bWebFlag, or 0 (cancelled, closed, or a key was removed).
    unsigned long runModalDialog() override;
    void done() override;  // 1, bWebFlag = (column 0 chosen)
    void deviceRemoveCloseWindow(const ulvex::ui::Notification& notification);

    bool bWebFlag() const { return _bWebFlag; }
    void setBWebFlag(bool flag) { _bWebFlag = flag; }
    // The chosen column of the matrix (0 open, 1 closed).
    int selectedColumn() const;
    void refreshUILanguage() override;

protected:
    void awakeFromNib() override;

private:
    bool _bWebFlag = false;
    std::atomic<bool> m_removed{false};
    QWidget* _matrixOpenWeb;
    QRadioButton* m_cells[2];
    QButtonGroup* m_group;
    QGroupBox* _box;
    QLabel* _txtFieldTip;
    QPushButton *_done, *_cancel;
    ulvex::ui::ObserverSet m_observers;
};

}  // namespace UlvexTools
