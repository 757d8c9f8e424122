/*
 * Lets the user switch a flag on or off with two radio buttons, and ends with 0 if a key is
 * removed meanwhile. initParam supplies the flag before the first load, which checks the matching
 * button and starts observing removals. A removal sets an atomic latch that the modal run reads
 * before and after its wait, so it outranks an OK.
 */
#include "OpenWebWindowController.h"

#include <QVBoxLayout>
#include <cstdio>

#include "DialogLayout.h"

namespace UlvexTools {

const char* const kDeviceRemoveWindowClose = "kDeviceRemoveWindowClose";

OpenWebWindowController::OpenWebWindowController(QWidget* parent)
    : WindowController("OpenWebWindowController", parent) {
    _box = new QGroupBox(this);
    _box->setObjectName("_box");
    _matrixOpenWeb = new QWidget(_box);
    _matrixOpenWeb->setObjectName("_matrixOpenWeb");
    m_group = new QButtonGroup(this);
    auto* cells = new QHBoxLayout(_matrixOpenWeb);
    for (int column = 0; column < 2; column++) {
        m_cells[column] = new QRadioButton(_matrixOpenWeb);
        m_cells[column]->setObjectName(QString("_matrixOpenWeb_%1").arg(column));
        m_cells[column]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The id equals the column, which selectedColumn reads back.
        m_group->addButton(m_cells[column], column);
        cells->addWidget(m_cells[column]);
    }
    cells->addStretch(1);
    _txtFieldTip = namedLabel(_box, "_txtFieldTip", true);
    auto* boxLayout = new QVBoxLayout(_box);
    boxLayout->addWidget(_matrixOpenWeb);
    boxLayout->addWidget(_txtFieldTip);
    _done = namedButton(this, "_done");
    _cancel = namedButton(this, "_cancel");
    _done->setDefault(true);
    connect(_done, &QPushButton::clicked, this, [this] { done(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_box);
    layout->addLayout(buttonRow({_cancel, _done}));
}

// The handler holds a plain this, so it is unregistered before the members go.
OpenWebWindowController::~OpenWebWindowController() { m_observers.clear(); }

void OpenWebWindowController::initParam(const std::string& lang, bool webFlag) {
    _lang = lang;
    _bWebFlag = webFlag;
}

void OpenWebWindowController::awakeFromNib() {
    WindowController::awakeFromNib();
    m_cells[_bWebFlag ? 0 : 1]->setChecked(true);
    // The handler may run on a device-event thread: it only latches the removal and queues the close.
    m_observers.add(kDeviceRemoveWindowClose, nullptr,
                    [this](const ulvex::ui::Notification& n) { deviceRemoveCloseWindow(n); });
}

unsigned long OpenWebWindowController::runModalDialog() {
    // Loading first registers the observer, so a removal from here on is noticed; the base run
    // then finds the window already loaded.
    loadWindow();
    // A removal that came before the run ends it at once.
    if (m_removed) return _dialogReturn = 0;
    WindowController::runModalDialog();
    if (m_removed) _dialogReturn = 0;
    return _dialogReturn;
}

void OpenWebWindowController::done() {
    // Stored before the base call closes the window; cancel leaves the flag as it was.
    _bWebFlag = selectedColumn() == 0;
    WindowController::done();
}

void OpenWebWindowController::deviceRemoveCloseWindow(const ulvex::ui::Notification&) {
    // Latched before the close is requested, so the ending run finds it set. It is not reset, so
    // later runs return 0 too.
    m_removed = true;
    requestClose();
    std::fprintf(stderr, "%s\n", "-[OpenWebWindowController deviceRemoveCloseWindow:]");
}

// checkedId is -1 when no button is checked, as before the load, and that counts as column 1.
int OpenWebWindowController::selectedColumn() const { return m_group->checkedId() == 0 ? 0 : 1; }

void OpenWebWindowController::refreshUILanguage() {
    setWindowTitle(localized("Dlg_Quick_Login_Title"));
    _done->setText(localized("Dlg_Quick_login_Ok"));
    _cancel->setText(localized("Dlg_Quick_login_Cancel"));
    _box->setTitle(localized("Dlg_Quick_login_State"));
    _txtFieldTip->setText(localized("Dlg_Quick_Login_Tip"));
    m_cells[0]->setText(localized("Dlg_Quick_login_Open"));
    m_cells[1]->setText(localized("Dlg_Quick_login_Close"));
}

}  // namespace UlvexTools
