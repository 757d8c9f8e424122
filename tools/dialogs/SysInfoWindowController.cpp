/*
 * Builds a two-column table of system and key state and rebuilds it whole on each refresh. Values
 * arrive through initParam before showing, or through a notification while the window is observed;
 * either way refreshUILanguage turns them into rows of the model, which the view and rows() read.
 * Observation starts with each show and stops on closing, when the language and serial number are
 * dropped too, so initParam belongs before each new show.
 */
#include "SysInfoWindowController.h"

#include <QHeaderView>
#include <QPointer>
#include <QVBoxLayout>

#include "DialogLayout.h"
#include "platform/SystemVersion.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueue.h"

namespace UlvexTools {

const char* const kSysInfoRefresh = "kSysInfoRefresh";

namespace {
// Keys of the maps that rows() returns; they stay the same in every language, unlike the table's
// headers.
const char* const kCheckColumn = "System Check";
const char* const kStatusColumn = "Status";

// Accepts a std::string or a C string; a missing value, a null pointer or another type gives empty
// text. A stored int 5, for example, fails both casts and yields an empty string.
std::string text(const std::any* v) {
    if (!v) return std::string();
    if (const auto* s = std::any_cast<std::string>(v)) return *s;
    if (const auto* c = std::any_cast<const char*>(v)) return *c ? *c : "";
    return std::string();
}
}  // namespace

SysInfoWindowController::SysInfoWindowController(QWidget* parent)
    : WindowController("SysInfoWindowController", parent) {
    arrayController = new QStandardItemModel(0, 2, this);
    arrayController->setObjectName("arrayController");
    tableView = new QTableView(this);
    tableView->setObjectName("tableView");
    tableView->setModel(arrayController);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->setSectionsMovable(false);
    tableView->horizontalHeader()->setStretchLastSection(true);
    // Takes effect only because the model, with its two columns, is already attached; the last
    // column stretches over the rest.
    tableView->setColumnWidth(0, 200);
    tableView->setMinimumWidth(520);
    doneButton = namedButton(this, "doneButton");
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, [this] { done(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableView, 1);
    layout->addLayout(buttonRow({doneButton}));
}

SysInfoWindowController::~SysInfoWindowController() { m_observers.clear(); }

void SysInfoWindowController::initParam(const std::optional<std::string>& lang,
                                        const std::optional<std::string>& serialNumber, unsigned remainTimes) {
    _lang = lang.value_or(std::string());
    _serialNumber = serialNumber;
    // Presence alone decides: an empty but present serial number still counts as a connected key.
    _connected = serialNumber.has_value();
    _remainTimes = remainTimes;
}

void SysInfoWindowController::observeRefresh() {
    // Showing an open window again would otherwise add a second observer and refresh twice per
    // post.
    m_observers.clear();
    // A queued refresh can outlive the window; the QPointer is then null and the refresh is
    // skipped.
    QPointer<SysInfoWindowController> self(this);
    m_observers.add(kSysInfoRefresh, nullptr, [self](const ulvex::ui::Notification& n) {
        // Refreshed on the window's thread, whichever thread posted.
        if (ulvex::ui::isUiThread()) {
            if (self) self->Refresh(n);
            return;
        }
        ulvex::ui::MainQueue::async([self, n] {
            if (self) self->Refresh(n);
        });
    });
}

void SysInfoWindowController::loadOrRefresh() {
    if (isWindowLoaded()) refreshUILanguage();
    else loadWindow();
}

void SysInfoWindowController::runNoModalDialog() {
    loadOrRefresh();
    observeRefresh();
    // Sized after the rows are in, since refreshUILanguage sets the table's minimum height from
    // them.
    adjustSize();
    centerOnScreen();
    show();
    bringToFront();
    _open = true;
}

unsigned long SysInfoWindowController::runModalDialog() {
    loadOrRefresh();
    observeRefresh();
    // Set before runModal, which returns only after the close has reset it; set later, it would
    // stay true.
    _open = true;
    adjustSize();
    centerOnScreen();
    runModal();
    hide();
    return 0;
}

void SysInfoWindowController::onWindowWillClose() {
    // Every way of closing (OK, the close box, Escape) ends the observation and the open state,
    // so that the main window shows the window again instead of raising a closed one.
    m_observers.clear();
    _lang.clear();
    _serialNumber.reset();
    _open = false;
}

void SysInfoWindowController::Refresh(const ulvex::ui::Notification& n) {
    // Without user info there is no key: the old serial number stays stored, but the rows no
    // longer show it.
    if (!n.userInfo) {
        _connected = false;
    } else {
        _lang = text(n.value("kSysInfoLang"));
        _serialNumber = text(n.value("kSysInfoSerial"));
        _connected = true;
        // A missing count becomes 0, which selects the Dlg_SysCheck_value7 text.
        _remainTimes = static_cast<unsigned>(n.intValue("kSysInfoRemain").value_or(0));
    }
    refreshUILanguage();
}

std::string SysInfoWindowController::GetSystemsVersion() { return ulvex::sysinfo::operatingSystemText(); }

std::optional<ulvex::launch::BrowserVersion> SysInfoWindowController::GetBroswerVersion() {
    return ulvex::launch::InstalledBrowserVersion();
}

void SysInfoWindowController::refreshUILanguage() {
    // Drops the old rows; otherwise each refresh would append another eleven.
    arrayController->removeRows(0, arrayController->rowCount());
    doneButton->setText(localized("OK"));
    setWindowTitle(localized("Dlg_SysCheck_Title"));
    arrayController->setHorizontalHeaderLabels({localized("Dlg_SysCheck_Column1"), localized("Dlg_SysCheck_Column2")});

    const QString serial = QString::fromStdString(_serialNumber.value_or(std::string()));
    const QString noKey = localized("Dlg_SysCheck_value5");
    const auto browser = GetBroswerVersion();
    const QString browserText =
        browser ? QString::fromStdString(browser->name + " " + browser->version) : QString();
    // With serial number A1 and 3 tries left, Item5 reads "A1:" plus the value1 text, Item6 "A1:"
    // plus value6, and Item7 just A1; with 0 tries Item6 ends in value7. Without a key all three
    // show value5. Item2 is blank when no browser is found.
    const std::pair<const char*, QString> rows[] = {
        {"Dlg_SysCheck_Item1", QString::fromStdString(GetSystemsVersion())},
        {"Dlg_SysCheck_Item2", browserText},
        {"Dlg_SysCheck_Item3", localized("Dlg_SysCheck_value1")},
        {"Dlg_SysCheck_Item4", localized(_connected ? "Dlg_SysCheck_value4" : "Dlg_SysCheck_value3")},
        {"Dlg_SysCheck_Item10", localized(_connected ? "Dlg_SysCheck_Success" : "Dlg_SysCheck_value3")},
        {"Dlg_SysCheck_Item5", _connected ? serial + ":" + localized("Dlg_SysCheck_value1") : noKey},
        {"Dlg_SysCheck_Item6",
         _connected ? serial + ":" + localized(_remainTimes > 0 ? "Dlg_SysCheck_value6" : "Dlg_SysCheck_value7") : noKey},
        {"Dlg_SysCheck_Item7", _connected ? serial : noKey},
        {"Dlg_SysCheck_Item8", localized("Dlg_SysCheck_value14")},
        {"Dlg_SysCheck_Item9", localized("Dlg_SysCheck_value12")},
        {"Dlg_SysCheck_Item11", localized("Dlg_SysCheck_value16")},
    };
    for (const auto& row : rows)
        arrayController->appendRow({new QStandardItem(localized(row.first)), new QStandardItem(row.second)});
    tableView->selectRow(0);
    // Tall enough for every row, without a scroll bar.
    tableView->setMinimumHeight(tableView->horizontalHeader()->sizeHint().height() +
                                arrayController->rowCount() * tableView->verticalHeader()->defaultSectionSize() +
                                2 * tableView->frameWidth());
}

// Reads the model, so the result is empty before the window's first load.
std::vector<SysInfoWindowController::Row> SysInfoWindowController::rows() const {
    std::vector<Row> out;
    for (int r = 0; r < arrayController->rowCount(); r++)
        out.push_back({{kCheckColumn, arrayController->item(r, 0)->text().toStdString()},
                       {kStatusColumn, arrayController->item(r, 1)->text().toStdString()}});
    return out;
}

}  // namespace UlvexTools
