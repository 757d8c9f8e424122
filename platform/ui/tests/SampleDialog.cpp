/*
 * A modal PIN dialog that is also the data source of its own table. The buttons and the removal
 * handler store an outcome in m_result and close the window; any other close leaves the 0 that run
 * put there. run returns m_result, not the code of the modal loop, since each close ends that loop
 * with Abort. Closing also drops the timer and empties the PIN field, so pin() has nothing left to
 * give after a run.
 */
#include "SampleDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "language/HVRLocalized.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CheckedFormat.h"

using namespace ulvex::ui;

SampleDialog::SampleDialog(const std::string& lcid, unsigned slotId, int minPin, int maxPin)
    : m_lcid(lcid), m_slotId(slotId), m_minPin(minPin), m_maxPin(maxPin) {
    setObjectName("SampleDialog");
    setWindowTitle(text("PAD_USE_TYPE_CHECKPIN"));

    auto* nameLabel = new QLabel(text("U_Windows_Key_Label"), this);
    m_name = new TextField(this);
    m_name->setObjectName("_name");
    auto nameFormatter = std::make_shared<LimitFormatter>();
    nameFormatter->setMaximumLength(8);
    m_name->setFormatter(nameFormatter);

    auto* pinLabel = new QLabel(text("PAD_USE_TYPE_INPUTPIN"), this);
    pinLabel->setObjectName("_pinProperty");
    m_pin = new SecureTextField(this);
    m_pin->setObjectName("_pinValue");
    auto pinFormatter = std::make_shared<LimitFormatter>();
    pinFormatter->setMaximumLength(maxPin);
    pinFormatter->setMaximumSize(maxPin);
    m_pin->setFormatter(pinFormatter);

    m_countdown = new QLabel(this);
    m_countdown->setObjectName("_countdown");

    m_table = new TableView(this);
    m_table->setObjectName("_tableView");
    m_table->addColumn("name", text("STR_ID_CLIST_OWNER"), 150);
    m_table->addColumn("value", text("PAD_PIN_STRENTH"), 250);
    // Has to follow the assignment of m_table and the two columns: it reloads at once, and
    // heightOfRow then measures with the table's font and column widths.
    m_table->setDataSource(this);
    m_table->setMinimumHeight(90);

    auto* done = new QPushButton(text("OK"), this);
    done->setObjectName("_done");
    done->setDefault(true);
    auto* cancel = new QPushButton(text("Cancel"), this);
    cancel->setObjectName("_cancel");
    auto* more = new QPushButton("…", this);
    more->setObjectName("_more");
    // The local button named done hides the method of that name, hence the explicit this.
    connect(done, &QPushButton::clicked, this, [this] { this->done(); });
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_result = 0;
        close();
    });
    connect(more, &QPushButton::clicked, this, [this] { this->more(); });

    auto* grid = new QGridLayout;
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(pinLabel, 1, 0);
    grid->addWidget(m_pin, 1, 1);
    auto* buttons = new QHBoxLayout;
    // The stretch of 1 gives the spare width to the countdown, which keeps the buttons at the
    // right.
    buttons->addWidget(m_countdown, 1);
    buttons->addWidget(more);
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(460, 260);

    connect(this, &Window::windowWillClose, this, [this] {
        m_closedOn = std::this_thread::get_id();
        // Dropping the timer stops the ticks; run makes a new one each time.
        m_timer.reset();
        m_pin->wipe();
    });
    // The removal handler runs on the posting thread: it only records and asks for the close.
    m_observers.add("kDeviceRemoveWindowClose", nullptr, [this](const Notification& note) {
        // Without user information the notification counts for any slot. With it, the slot must be
        // there and match: for slot 1, a value of 1 closes the dialog, while 2 or a missing value
        // is ignored.
        auto slot = note.intValue("ULVEX_SOLTID");
        if (note.userInfo && (!slot || static_cast<unsigned>(*slot) != m_slotId)) return;
        m_removalSeenOn = std::this_thread::get_id();
        // Stored before the close is queued, so that run finds the 3 when its loop ends.
        m_result = 3;
        requestClose();
    });
}

SampleDialog::~SampleDialog() {
    // The removal handler captures this, so the observers are cleared before the members go. The
    // table is a child widget that the base class deletes later, when this object is no longer a
    // data source, so it must let go of the pointer here.
    m_observers.clear();
    m_table->setDataSource(nullptr);
}

QString SampleDialog::text(const char* key) const {
    return QString::fromStdString(HVRLocalized::localizedStringForKey(std::string(key), m_lcid));
}

QString SampleDialog::objectValue(const QString& column, int row) const {
    // Column "name" holds the captions; whatever else is asked for gets the value: fixed text in
    // row 0, and the retry text with 5 filled in for row 1.
    if (column == "name") return row == 0 ? text("U_Windows_Serial_Number") : text("U_Windows_Pin_Retry_Count");
    if (row == 0) return "ULVX0001";
    return QString::fromStdString(formatInt(HVRLocalized::localizedStringForKey(std::string("PinRemainTimes"), m_lcid), 5));
}

void SampleDialog::willDisplayCell(QFont& font, const QString&, int row) const { font.setBold(row == 0); }

int SampleDialog::heightOfRow(int row) const {
    int height = 0;
    for (const QString column : {"name", "value"}) {
        QFont font = m_table->font();
        // Row 0 is drawn bold and may wrap sooner than plain text, so each cell is measured in the
        // font it will be shown in. The tallest cell decides the height.
        willDisplayCell(font, column, row);
        height = std::max(height, m_table->cellHeight(objectValue(column, row), font, m_table->columnWidth(column)));
    }
    return height;
}

int SampleDialog::run() {
    m_result = 0;
    // Ticks every 50 ms while the modal loop runs. m_ticks is not set back, so a second run counts
    // on from the first.
    m_timer = Timer::scheduled(50, true, [this](Timer&) {
        m_ticks++;
        m_countdown->setText(QString("(%1)").arg(m_ticks));
    });
    centerOnScreen();
    runModal();
    return m_result;
}

void SampleDialog::done() {
    const int length = static_cast<int>(m_pin->text().size());
    // Both limits are allowed lengths: with 6 and 20, "12345" is refused and "123456" accepted.
    // Only the length is looked at, not the kind of characters.
    if (length >= m_minPin && length <= m_maxPin) {
        m_result = 1;
        close();
        return;
    }
    auto* alert = new Alert(this);
    alert->setAlertStyle(Alert::Critical);
    alert->setMessageText(windowTitle());
    std::string range = std::to_string(m_minPin) + "-" + std::to_string(m_maxPin);
    alert->setInformativeText(QString::fromStdString(
        formatText(HVRLocalized::localizedStringForKey(std::string("DISP_INVALID_PIN_INPUT"), m_lcid), range)));
    alert->addButton(text("OK"));
    // A refused PIN leaves m_result alone and the dialog open; once the sheet is answered, the
    // field is emptied and focused for another try.
    alert->beginSheetModalForWindow(this, [this](int) {
        m_pin->wipe();
        m_pin->setFocus();
    });
}

void SampleDialog::more() {
    // Can live on the stack because runModal returns only after its loop has ended. The result is
    // 7 after the OK button and Abort after any other close.
    Window inner(this);
    inner.setObjectName("InnerDialog");
    inner.setWindowTitle(text("U_Windows_Caption"));
    auto* ok = new QPushButton(text("OK"), &inner);
    ok->setObjectName("_innerOk");
    connect(ok, &QPushButton::clicked, &inner, [&inner] { inner.stopModal(7); });
    auto* layout = new QVBoxLayout(&inner);
    layout->addWidget(new QLabel(text("U_Windows_Key_Info"), &inner));
    layout->addWidget(ok);
    m_innerResult = inner.runModal();
}
