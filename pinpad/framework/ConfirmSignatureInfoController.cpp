/*
 * Builds a window that lists signature details as name and value rows and asks the caller's
 * callback, through the base class's polling, whether the key has answered. initParam stores the
 * arguments, creates the widgets and calls buildTable, which turns the copied rows into display
 * maps and makes this object the table's data source. From then on the table pulls counts, texts,
 * fonts and heights through the data source methods. The display maps and the copied rows share
 * their row index, so the text comes from one and the bold flag from the other.
 */
#include "ConfirmSignatureInfoController.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "platform/Paths.h"
#include "platform/PropertyList.h"

using namespace ulvex::ui;

namespace {
// Column widths of the window's table before the dialog adjusts them.
const int kNameColumnWidth = 160;
const int kValueColumnWidth = 300;
const char* kUserPrefs = "~/Library/Preferences/com.halvinor.508J6_VARNO.plist";
}  // namespace

ConfirmSignatureInfoController::ConfirmSignatureInfoController()
    : ConfirmDialog("ConfirmSignatureInfo", "PINPAD_SIGN_POLL_MS", "PINPAD_SIGN_TIMEOUT_MS", ULVEX_KEY_TIMEOUT) {}

// The table is a child widget that Qt deletes in the QWidget destructor, after this part of the
// object is gone. Detaching the data source first keeps it from calling back into a half-destroyed
// object.
ConfirmSignatureInfoController::~ConfirmSignatureInfoController() {
    if (_tableView) _tableView->setDataSource(nullptr);
}

void ConfirmSignatureInfoController::initParam(int lcid, PadSignConfirmCallback fnCallBack, uint32_t slotID,
                                               uint32_t socketID, uint8_t padMode, uint32_t continueWait,
                                               const std::vector<CSPInfo>& signatureInfo, bool timeOutQuit,
                                               uint8_t FPKVer, int8_t bIsUTF8, uint8_t* pbInsRecv,
                                               uint32_t dwInsRecvLen, uint8_t* pbFontMap, uint32_t dwFontMapLen) {
    // Comes first because text() below looks strings up in the language stored here.
    initCommon(lcid, slotID, socketID, padMode, continueWait, timeOutQuit);
    _fnCallBack = fnCallBack;
    _signInfoArray = signatureInfo;
    _bFPKVer = FPKVer;
    _bIsUTF8 = bIsUTF8;
    _pbInsRecv = pbInsRecv;
    _dwInsRecvLen = dwInsRecvLen;
    _pbFontMap = pbFontMap;
    _dwFontMapLen = dwFontMapLen;

    setWindowTitle(text("PAD_DISPLAY_SIGN_CAPTION"));
    _tableView = new TableView(this);
    _tableView->setObjectName("_tableView");
    _tableView->addColumn("name", QString(), kNameColumnWidth);
    _tableView->addColumn("value", QString(), kValueColumnWidth);
    _tableView->setMinimumHeight(160);
    _tableView->setFocusPolicy(Qt::NoFocus);
    _tableView->horizontalHeader()->hide();
    _tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _info = new QLabel(this);
    _info->setObjectName("_info");
    _info->setWordWrap(true);
    _info->setText(text("PAD_DEV_OK_CANCEL"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_tableView);
    addPictures(layout);
    layout->addWidget(_info);
    buildTable();
    // Replaces the default hint set above; without a usable warning text that hint stays.
    if (auto warning = getWarningMsg()) _info->setText(*warning);
    // Leaves 60 pixels beside the two starting column widths, so the window is at least 160 + 300
    // + 60 = 520 wide.
    resize(std::max(sizeHint().width(), kNameColumnWidth + kValueColumnWidth + 60), sizeHint().height());
}

QString ConfirmSignatureInfoController::decodeEntities(QString text) {
    text.replace("&lt;", "<");
    text.replace("&gt;", ">");
    text.replace("&amp;", "&");
    text.replace("&apos;", "'");
    text.replace("&quot;", "\"");
    return text;
}

// Rebuilds the display rows from _signInfoArray, then splits the total column width almost evenly.
// With columns of 160 and 300 the mean is 230, so name gets 210 and value 250, and the sum stays
// 460.
void ConfirmSignatureInfoController::buildTable() {
    _collection.clear();
    for (const CSPInfo& row : _signInfoArray)
        _collection.push_back({{"name", decodeEntities(row.name() + ":")}, {"value", decodeEntities(row.value())}});
    const double n = _tableView->columnWidth("name"), v = _tableView->columnWidth("value");
    const double w = (n + v) / 2;
    _tableColumnInitWidth = w;
    _tableColumnNameWidth = w - 20;
    _tableColumnValueWidth = w + 20;
    _tableView->setMinimumColumnWidth("name", static_cast<int>(_tableColumnNameWidth));
    _tableView->setColumnWidth("name", static_cast<int>(_tableColumnNameWidth));
    _tableView->setMinimumColumnWidth("value", static_cast<int>(_tableColumnValueWidth));
    _tableView->setColumnWidth("value", static_cast<int>(_tableColumnValueWidth));
    // Set after the rows and widths are ready, since heightOfRow measures text with the stored
    // widths.
    _tableView->setDataSource(this);
    _tableView->reloadData();
}

// A missing file, a missing entry and an entry that is not a string all give nullopt, so the
// caller needs a single check.
std::optional<QString> ConfirmSignatureInfoController::getWarningMsg() const {
    auto prefs = ulvex::plist::readDict(ulvex::paths::resolve(kUserPrefs));
    if (!prefs) return std::nullopt;
    auto it = prefs->find("WarningMsg");
    if (it == prefs->end()) return std::nullopt;
    const std::string* text = it->second.asString();
    if (!text) return std::nullopt;
    // The preference holds a backslash followed by the letter n, two characters, which become one
    // real line break here.
    return QString::fromStdString(*text).replace("\\n", "\n");
}

int ConfirmSignatureInfoController::numberOfRows() const { return static_cast<int>(_collection.size()); }

QString ConfirmSignatureInfoController::objectValue(const QString& column, int row) const {
    if (row < 0 || row >= numberOfRows()) return QString();
    auto it = _collection[row].find(column);
    return it == _collection[row].end() ? QString() : it->second;
}

// Changes the display map alone; _signInfoArray keeps the caller's text.
void ConfirmSignatureInfoController::setObjectValue(const QString& value, const QString& column, int row) {
    if (row >= 0 && row < numberOfRows()) _collection[row][column] = value;
}

// Remembers the first font it is given and starts each later call from that copy. Without the
// reset, a bold row could pass its weight on to the next row when the table reuses the font
// object.
void ConfirmSignatureInfoController::willDisplayCell(QFont& font, const QString&, int row) const {
    if (!m_haveCellFont) {
        _cellFont = font;
        m_haveCellFont = true;
    }
    font = _cellFont;
    if (row >= 0 && row < static_cast<int>(_signInfoArray.size()) && _signInfoArray[row].style()) font.setBold(true);
}

// Measures with the font willDisplayCell would choose, so a bold row gets the height its wider
// glyphs need when the text wraps.
int ConfirmSignatureInfoController::calcRowHeigth(const QString& column, int width, int row) const {
    QFont font = _tableView->font();
    willDisplayCell(font, column, row);
    return std::max(_tableView->cellHeight(objectValue(column, row), font, width), _tableView->defaultRowHeight());
}

// The taller cell decides: if the name needs 20 pixels and the value wraps to 60, the row is 60
// high.
int ConfirmSignatureInfoController::heightOfRow(int row) const {
    return std::max(calcRowHeigth("name", static_cast<int>(_tableColumnNameWidth), row),
                    calcRowHeigth("value", static_cast<int>(_tableColumnValueWidth), row));
}

// Without a callback it reports the waiting code, so polling goes on until the time-out or the
// closing of the window. The length is passed by address, so a value the callback writes there is
// what the next poll hands over.
uint32_t ConfirmSignatureInfoController::callCallBack(uint8_t* buffer) {
    if (!_fnCallBack) return _continueWait;
    return _fnCallBack(_socketID, buffer, 128, _bFPKVer, _bIsUTF8, _pbInsRecv, &_dwInsRecvLen, _pbFontMap,
                       _dwFontMapLen);
}
