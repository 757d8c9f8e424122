// The main window's set-up, captions, key and certificate lists, selection rules, background
// loads and the closing of dialogs whose key left.
// The model's headers before Qt's, whose keywords they would otherwise meet.
#include "CUlvexTokenManager.h"
#include "UlvexToolsController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "ChangeLabelController.h"
#include "DeleteCertWarningWindowController.h"
#include "DeviceEvents.h"
#include "InsideP11Load.h"
#include "OpenWebWindowController.h"
#include "SysInfoWindowController.h"
#include "ToolsPaths.h"
#include "TreeNodeData.h"
#include "ViewKeyInfoController.h"
#include "language/HVRLocalized.h"
#include "platform/ui/CheckedFormat.h"
#include "platform/ui/MainQueue.h"
#include "token/P11Token.h"

namespace UlvexTools {

const char* const kHVRDeviceRefresh = "kHVRDeviceRefresh";
const char* const kHVRDeviceAdd = "kHVRDeviceAdd";
const char* const kHVRDeviceRemove = "kHVRDeviceRemove";
const char* const kSlotKey = "ULVEX_SOLTID";

namespace {

// The slot of a notification's user info; 0 without one.
uint32_t SlotOf(const ulvex::ui::Notification& note) {
    // 0 doubles as "no slot": a refresh then loads without naming one, and a removal notice closes
    // the dialogs of whichever key they show.
    const auto slot = note.intValue(kSlotKey);
    return slot ? static_cast<uint32_t>(*slot) : 0;
}

ButtonMultiLineCell* Button(QWidget* parent, const char* name) {
    auto* b = new ButtonMultiLineCell(parent);
    b->setObjectName(name);
    b->setMinimumSize(120, 36);
    return b;
}

QLabel* Label(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

void AddWidgets(QBoxLayout* layout, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) layout->addWidget(w);
}

// The two arrays run in parallel and give the table's column order. A new column needs an entry in
// both, the table's column count, and a case in CertField, which treats a name it does not know as
// the end time.
const char* const kColumns[] = {"CertSubject", "CertIssuer", "CertStartTime", "CertEndTime"};
const char* const kColumnCaptions[] = {"STR_ID_CLIST_OWNER", "STR_ID_CLIST_ISSUE", "STR_ID_CLIST_STARTTIME",
                                       "STR_ID_CLIST_ENDTIME"};

}  // namespace

UlvexToolsController::UlvexToolsController(ulvex::admin::IAdminRunner& runner, QWidget* parent)
    : HVRWindow(parent),
      m_runner(runner),
      mUlvexManag(std::make_unique<CUlvexTokenManager>()),
      rootNode(SimpleTreeNode::treeFromDictionary({})) {
    // With a single thread the loads run one after another in the order they were queued, so two
    // loads do not work on the manager at once and an older list does not replace a newer one.
    m_loads.setMaxThreadCount(1);
    // Created once and kept for the window's life, because btnSystemInfo uses it without a null
    // check.
    mSystemViewController = std::make_unique<SysInfoWindowController>();
    buildWindow();
    // Needs the widgets and connections that buildWindow has just made.
    awakeFromNib();
}

// The order matters. The flag makes callbacks still waiting in the main queue return at once,
// removing the observers stops notifications from starting more loads, and the wait lets running
// loads finish while the manager and queue they use still exist.
UlvexToolsController::~UlvexToolsController() {
    *m_alive = false;
    m_observers.clear();
    m_loads.waitForDone();
}

// Creates the widgets without captions; refreshUILanguage fills those in, so that a language
// change and the first display share one path.
void UlvexToolsController::buildWindow() {
    setObjectName("UlvexTools");
    auto* layout = new QVBoxLayout(this);
    // The key combo box above the tabs: the chosen key stays in sight with its certificates.
    auto* keyRow = new QHBoxLayout;
    tfSelectedDavi = Label(this, "tfSelectedDavi");
    cboxSelectedDavi = new QComboBox(this);
    cboxSelectedDavi->setObjectName("DaviCBox");
    cboxSelectedDavi->setMinimumWidth(360);
    keyRow->addWidget(tfSelectedDavi);
    keyRow->addWidget(cboxSelectedDavi, 1);
    layout->addLayout(keyRow);
    tabView = new QTabWidget(this);
    tabView->setObjectName("tabView");
    layout->addWidget(tabView);

    // The key tab: the key operations.
    auto* keyTab = new QWidget;
    keyTab->setObjectName("TABLE_DAVI");
    auto* keyLayout = new QVBoxLayout(keyTab);
    groupBox = new QGroupBox(keyTab);
    groupBox->setObjectName("groupBox");
    auto* grid = new QGridLayout(groupBox);
    mBtnVerifyPin = Button(groupBox, "mBtnVerifyPin");
    mBtnChangePin = Button(groupBox, "mBtnChangePin");
    mBtnInit = Button(groupBox, "mBtnInit");
    mBtnChangeLabel = Button(groupBox, "mBtnChangeLabel");
    mBtnViewKeyInfo = Button(groupBox, "mBtnViewKeyInfo");
    mBtnWebLogin = Button(groupBox, "mBtnWebLogin");
    mBtnSysCheck = Button(groupBox, "mBtnSysCheck");
    mBtnRepair = Button(groupBox, "mBtnRepair");
    ButtonMultiLineCell* keyButtons[] = {mBtnVerifyPin, mBtnChangePin,   mBtnChangeLabel, mBtnViewKeyInfo,
                                         mBtnInit,      mBtnWebLogin,    mBtnSysCheck,    mBtnRepair};
    // Two rows of four, in the array's order: index 5, mBtnWebLogin, lands in row 1, column 1.
    for (int i = 0; i < 8; ++i) grid->addWidget(keyButtons[i], i / 4, i % 4);
    keyLayout->addWidget(groupBox);
    keyLayout->addStretch(1);
    // The title stays empty until refreshUILanguage sets it by position, so the order in which the
    // tabs are added must match the numbers used there.
    tabView->addTab(keyTab, QString());

    // The certificate tab.
    auto* certTab = new QWidget;
    // tabViewDidSelect recognises the tab by this name.
    certTab->setObjectName("TABLE_CERT");
    auto* certLayout = new QVBoxLayout(certTab);
    // The four columns are those of kColumns; reloadCertTable sets the number of rows.
    certTableView = new QTableWidget(0, 4, certTab);
    certTableView->setObjectName("certTableView");
    certTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    certTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    certTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    certTableView->horizontalHeader()->setSectionsMovable(false);
    certTableView->horizontalHeader()->setSectionsClickable(false);
    certTableView->horizontalHeader()->setStretchLastSection(true);
    certTableView->verticalHeader()->hide();
    certLayout->addWidget(certTableView, 1);
    auto* certButtons = new QHBoxLayout;
    mBtnViewCert = Button(certTab, "mBtnViewCert");
    mBtnDeleteCert = Button(certTab, "mBtnDeleteCert");
    mBtnClearKeyInfo = Button(certTab, "mBtnClearKeyInfo");
    AddWidgets(certButtons, {mBtnViewCert, mBtnDeleteCert, mBtnClearKeyInfo});
    certButtons->addStretch(1);
    certLayout->addLayout(certButtons);
    tabView->addTab(certTab, QString());

    // The about tab.
    auto* aboutTab = new QWidget;
    aboutTab->setObjectName("TABLE_ABOUT");
    auto* aboutLayout = new QVBoxLayout(aboutTab);
    aboutCompany = Label(aboutTab, "aboutCompany");
    aboutToolsVersion = Label(aboutTab, "aboutToolsVersion");
    aboutCopyright = Label(aboutTab, "aboutCopyright");
    AddWidgets(aboutLayout, {aboutCompany, aboutToolsVersion, aboutCopyright});
    aboutLayout->addStretch(1);
    tabView->addTab(aboutTab, QString());

    // The language and the window's own buttons.
    auto* bottom = new QHBoxLayout;
    tfLanguage = Label(this, "tfLanguage");
    cboxLanguage = new QComboBox(this);
    cboxLanguage->setObjectName("cboxLanguage");
    cboxLanguage->setMaxVisibleItems(10);
    mBtnRefresh = Button(this, "mBtnRefresh");
    mBtnSystemInfo = Button(this, "mBtnSystemInfo");
    mBtnLogoutSys = Button(this, "mBtnLogoutSys");
    AddWidgets(bottom, {tfLanguage, cboxLanguage});
    bottom->addStretch(1);
    AddWidgets(bottom, {mBtnRefresh, mBtnSystemInfo, mBtnLogoutSys});
    layout->addLayout(bottom);
    resize(760, 460);

    // The signals are connected only after the widgets are in place: adding the first tab, for
    // one, already emits currentChanged, and the handler would run on a half-built window.
    connect(mBtnRefresh, &QPushButton::clicked, this, [this] { btnRefresh(); });
    connect(mBtnViewCert, &QPushButton::clicked, this, [this] { btnViewCert(); });
    connect(mBtnDeleteCert, &QPushButton::clicked, this, [this] { btnDeleteCert(); });
    connect(mBtnVerifyPin, &QPushButton::clicked, this, [this] { btnVerifyPin(); });
    // The change-PIN button carries the action of its mode.
    connect(mBtnChangePin, &QPushButton::clicked, this, [this] {
        if (m_changePinMode == ChangePinMode::Set)
            setPin();
        else
            btnChangePin();
    });
    connect(mBtnInit, &QPushButton::clicked, this, [this] { btnInit(); });
    connect(mBtnChangeLabel, &QPushButton::clicked, this, [this] { btnChangeLabel(); });
    connect(mBtnViewKeyInfo, &QPushButton::clicked, this, [this] { btnViewKeyInfo(); });
    connect(mBtnClearKeyInfo, &QPushButton::clicked, this, [this] { btnClearKeyInfo(); });
    connect(mBtnWebLogin, &QPushButton::clicked, this, [this] { btnWebLogin(); });
    connect(mBtnSysCheck, &QPushButton::clicked, this, [this] { btnSystemInfo(); });
    connect(mBtnSystemInfo, &QPushButton::clicked, this, [this] { btnSystemInfo(); });
    connect(mBtnLogoutSys, &QPushButton::clicked, this, [this] { btnLogoutSys(); });
    connect(mBtnRepair, &QPushButton::clicked, this, [this] { btnRepair(); });
    connect(certTableView, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { CertDoubleClick(row); });
    // Every change of the selection, by mouse or keyboard, is tracked.
    connect(certTableView, &QTableWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    connect(tabView, &QTabWidget::currentChanged, this, [this](int index) { tabViewDidSelect(index); });
    // qOverload picks the version with the index, since Qt 5 also has one that passes the text.
    connect(cboxSelectedDavi, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { comboBoxSelectionDidChange(index); });
    connect(cboxLanguage, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { languageSelectionDidChange(index); });
}

void UlvexToolsController::awakeFromNib() {
    tabView->setCurrentIndex(0);
    pTokenList.reset();
    // The language must be known before refreshUILanguage, because each caption is looked up in
    // _lang.
    _lang = getLang();
    initLanguageList();
    refreshUILanguage();
    // The combo box is set to the current language shortly after the event loop starts. With this
    // as its context, the timer is dropped if the window is destroyed first.
    QTimer::singleShot(200, this, [this] { setLangSelectdIndex(); });
    // No key is selected yet, so the actions that need one start disabled.
    for (QPushButton* b : {static_cast<QPushButton*>(mBtnViewCert), static_cast<QPushButton*>(mBtnDeleteCert),
                           static_cast<QPushButton*>(mBtnVerifyPin), static_cast<QPushButton*>(mBtnChangePin),
                           static_cast<QPushButton*>(mBtnWebLogin), static_cast<QPushButton*>(mBtnChangeLabel),
                           static_cast<QPushButton*>(mBtnViewKeyInfo), static_cast<QPushButton*>(mBtnClearKeyInfo),
                           static_cast<QPushButton*>(mBtnInit)})
        b->setEnabled(false);
    observe();
    // The observers are registered just before this post; in the other order nobody would hear it
    // and the first list would not be loaded.
    ulvex::ui::NotificationCenter::defaultCenter().post(kHVRDeviceRefresh);
    P11ContextInit();
    StartDeviceEventThread();
}

// Device events are posted from the event thread, so these handlers must not touch widgets
// directly. They queue loads and hand the display work to the main queue.
void UlvexToolsController::observe() {
    m_observers.add(kHVRDeviceRefresh, nullptr, [this](const auto& n) { startRefreshTokenList(n); });
    m_observers.add(kHVRDeviceAdd, nullptr, [this](const auto& n) { startAddTokenList(n); });
    m_observers.add(kHVRDeviceRemove, nullptr, [this](const auto& n) { startRemoveTokenList(n); });
    m_observers.add(kDeviceRemoveWindowClose, nullptr, [this](const auto& n) { deviceRemoveCloseWindow(n); });
}

void UlvexToolsController::P11ContextInit() {
    // The flag is static, so the context is opened once for the process, not once for each window.
    static std::once_flag once;
    std::call_once(once, [] {
        // The PKCS#11 module opens the token context at its first initialisation, which sets the
        // process's one event offset to the ring's end: it is done here, before the event thread
        // reads from that offset, and not by the first load while the thread already reads.
        CInsideP11Load::Init(ModulePath().c_str());
        P11_TOKEN_ContextInit();
    });
}

QString UlvexToolsController::text(const char* key) const { return QString::fromStdString(textStd(key)); }

// Looks the key up in the present _lang. Captions already set do not follow a change of _lang
// until refreshUILanguage runs.
std::string UlvexToolsController::textStd(const char* key) const {
    return HVRLocalized::localizedStringForKey(std::string(key), _lang);
}

// ---- Background loads ----

void UlvexToolsController::loadInBackground(std::function<void(CUlvexTokenManager&)> load, bool rebuild) {
    ++m_pendingLoads;
    std::weak_ptr<bool> alive = m_alive;
    // The task has two halves. On the pool's thread it loads and copies the list; on the main
    // thread it installs the copy and updates the display. Only the copy crosses over, so the main
    // thread does not wait for the manager's lock.
    std::function<void()> task = [this, alive, load = std::move(load), rebuild] {
        KeySnapshot keys;
        load(*mUlvexManag);
        mUlvexManag->ReadTokenList([&](CUlvexTokenList& list) { keys = TakeSnapshot(list); });
        // Const and shared: a snapshot is not changed once published, a later load puts another in
        // its place.
        auto shared = std::make_shared<const KeySnapshot>(std::move(keys));
        ulvex::ui::MainQueue::async([this, alive, shared, rebuild] {
            const auto living = alive.lock();
            // Checked on the main thread, where the window is also destroyed, so it cannot
            // disappear between this test and the lines below.
            if (!living || !*living) return;
            // This can free the previous snapshot, and with it each KeyEntry that selectedKey
            // returned earlier. That is why the actions copy what they need before they run a
            // dialog.
            pTokenList = shared;
            // A rebuild clears the display first, so removing the last key leaves an empty list.
            // The other branch relies on startRefreshTokenList having cleared it already, because
            // addTokenToOutLineView does nothing for an empty list.
            if (rebuild) {
                ShowTokenListInMainThread();
            } else {
                addTokenToOutLineView();
                mBtnRefresh->setEnabled(true);
            }
            mBtnSystemInfo->setEnabled(true);
            --m_pendingLoads;
        });
    };
    {
        std::lock_guard<std::mutex> lock(m_loadQueueLock);
        m_loadQueue.push_back(std::move(task));
    }
    // The load reaches the pool's thread through the queue and its lock, not through the pool's
    // runnable: the pool's hand-over happens inside Qt, which the thread checks cannot see.
    m_loads.start([this] {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(m_loadQueueLock);
            // A task is pushed before its run is started, and each run takes exactly one, so the
            // queue cannot be empty here.
            next = std::move(m_loadQueue.front());
            m_loadQueue.pop_front();
        }
        // Called after the lock is released; a slow load would otherwise hold up whoever queues
        // the next one.
        next();
    });
}

void UlvexToolsController::startRefreshTokenList(const ulvex::ui::Notification& note) {
    const uint32_t slot = SlotOf(note);
    std::weak_ptr<bool> alive = m_alive;
    // Handed to the main queue before the load is started, so the clearing comes ahead of the
    // load's result and does not wipe the new list.
    ulvex::ui::MainQueue::async([this, alive] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        mBtnRefresh->setEnabled(false);
        mBtnSystemInfo->setEnabled(false);
        clearOutlineView();
    });
    loadInBackground(
        [slot](CUlvexTokenManager& m) {
            // A post without a slot, such as the refresh button's, takes the load that names none;
            // refreshDAvi and data changes on a key bring theirs along.
            if (slot != 0)
                m.LoadTokenListWithSlotID_QELB(slot);
            else
                m.LoadTokenList_QELB();
        },
        false);
}

// Shared by arrival and removal. Unlike a refresh, it leaves the old list on display until the new
// snapshot is ready, and only blocks the refresh button meanwhile.
void UlvexToolsController::loadOneInBackground(uint32_t slot, std::function<void(CUlvexTokenManager&)> load) {
    std::weak_ptr<bool> alive = m_alive;
    ulvex::ui::MainQueue::async([this, alive] {
        if (const auto living = alive.lock(); living && *living) mBtnRefresh->setEnabled(false);
    });
    if (slot != 0) loadInBackground(std::move(load), true);
}

void UlvexToolsController::startAddTokenList(const ulvex::ui::Notification& note) {
    const uint32_t slot = SlotOf(note);
    loadOneInBackground(slot, [slot](CUlvexTokenManager& m) {
        // DispatchDeviceEvent has dropped the cache already, but this task may have waited behind
        // other loads that read the slot in between, so it is dropped again just before reading.
        P11_TOKEN_CleanCache(slot, 3);
        m.AddTokenList_QELB(slot);
    });
}

void UlvexToolsController::startRemoveTokenList(const ulvex::ui::Notification& note) {
    const uint32_t slot = SlotOf(note);
    loadOneInBackground(slot, [slot](CUlvexTokenManager& m) { m.RemoveTokenList(slot); });
}

void UlvexToolsController::deviceRemoveCloseWindow(const ulvex::ui::Notification& note) {
    const uint32_t slot = SlotOf(note);
    std::weak_ptr<bool> alive = m_alive;
    // The dialogs run on the main thread: their closing is handed to it (it runs in their modal runs).
    ulvex::ui::MainQueue::async([this, alive, slot] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        // The controller exists only while its action runs the dialog. It is closed here but not
        // destroyed: closing ends the modal run, and the action that started it still reads from
        // the controller before resetting it.
        if (mViewKeyInfoController && (slot == 0 || slot == mViewKeyInfoController->slotID()))
            mViewKeyInfoController->closeDialog();
        if (mChangeLableWindow && (slot == 0 || slot == mChangeLableWindow->slotID())) mChangeLableWindow->closeDialog();
    });
}

void UlvexToolsController::btnRefresh() { ulvex::ui::NotificationCenter::defaultCenter().post(kHVRDeviceRefresh); }

// Asks for a reload after an action on a key. It uses the same notification as a device event and
// returns before the new list is shown, so the caller must not expect fresh data in pTokenList
// afterwards.
void UlvexToolsController::refreshDAvi(uint32_t slot) {
    ulvex::ui::NotificationCenter::defaultCenter().post(kHVRDeviceRefresh, nullptr,
                                                        ulvex::ui::UserInfo{{kSlotKey, slot}});
}

// ---- Key list display ----

void UlvexToolsController::ShowTokenListInMainThread() {
    // Needed for an empty list, for which the next call returns without changing anything.
    clearOutlineView();
    addTokenToOutLineView();
    mBtnRefresh->setEnabled(true);
}

void UlvexToolsController::clearOutlineView() {
    // The tree is emptied before the combo box, whose signal below already runs handlers that look
    // nodes up in it.
    rootNode->removeAllChild(true);
    cboxSelectedDavi->clear();  // selects -1
    // Called directly as well, because a combo box that is already empty emits no signal when
    // cleared.
    setDAviComboBoxSelectedAtIndex(-1);
}

void UlvexToolsController::addTokenToOutLineView() {
    // With no keys the display is left as it is, so the callers have to clear it beforehand.
    if (!pTokenList || pTokenList->empty()) return;
    FillKeyTree(*rootNode, *pTokenList);
    // Both clearing and adding the first item change the current index. Blocked, they do not run
    // the selection handler on a partly filled list; it is called once by hand at the end.
    const QSignalBlocker block(cboxSelectedDavi);
    cboxSelectedDavi->clear();
    // Items follow the order of the children, so a combo box index is also a child index of
    // rootNode.
    for (const auto& child : rootNode->children())
        cboxSelectedDavi->addItem(static_cast<const SimpleNodeData&>(*child->nodeData()).name());
    mBtnChangePin->setDown(false);
    // A load does not keep the earlier choice: the first key is selected again.
    cboxSelectedDavi->setCurrentIndex(0);
    comboBoxSelectionDidChange(0);
}

void UlvexToolsController::comboBoxSelectionDidChange(int index) {
    // The certificate buttons are turned off before the key is selected, because selecting it may
    // turn the clear button on again. The table comes last, as it reads the node selected just
    // before.
    mBtnViewCert->setEnabled(false);
    mBtnDeleteCert->setEnabled(false);
    mBtnClearKeyInfo->setEnabled(false);
    setDAviComboBoxSelectedAtIndex(index);
    reloadCertTable();
}

void UlvexToolsController::setDAviComboBoxSelectedAtIndex(int index) {
    // The remembered certificate index belonged to the previous key and could match a different
    // certificate on the new one.
    m_selectedCert.reset();
    // A negative index is caught before the cast, which would turn -1 into the largest size_t.
    const TreeNode::Ptr node = index < 0 ? nullptr : rootNode->childAtIndex(static_cast<size_t>(index));
    if (!node) {
        selectedKeyTreeNode.reset();
        for (QPushButton* b : {static_cast<QPushButton*>(mBtnVerifyPin), static_cast<QPushButton*>(mBtnChangePin),
                               static_cast<QPushButton*>(mBtnChangeLabel), static_cast<QPushButton*>(mBtnViewKeyInfo),
                               static_cast<QPushButton*>(mBtnViewCert), static_cast<QPushButton*>(mBtnDeleteCert),
                               static_cast<QPushButton*>(mBtnClearKeyInfo)})
            b->setEnabled(false);
        return;
    }
    for (QPushButton* b : {static_cast<QPushButton*>(mBtnVerifyPin), static_cast<QPushButton*>(mBtnChangePin),
                           static_cast<QPushButton*>(mBtnChangeLabel), static_cast<QPushButton*>(mBtnViewKeyInfo)})
        b->setEnabled(true);
    // Has to be set before selectedKey below, which finds the key through this node.
    selectedKeyTreeNode = node;
    if (const KeyEntry* key = selectedKey()) {
        // Only ever turns the button on; the caller has switched it off for the previous key.
        if (key->needClear) mBtnClearKeyInfo->setEnabled(true);
        // The mode is the selected key's, whichever key that is.
        setChangePinMode(ChangePinModeOf(*key));
    }
}

// Keeps mode and caption together: the click handler picks its action by the mode, so changing one
// alone would make the button do something other than it says.
void UlvexToolsController::setChangePinMode(ChangePinMode mode) {
    m_changePinMode = mode;
    mBtnChangePin->setText(text(mode == ChangePinMode::Set ? "STR_ID_SETPIN" : "STR_ID_CHANGEPIN"));
}

uint32_t UlvexToolsController::selectedSlot() const {
    if (!selectedKeyTreeNode) return 0;
    const auto* data = dynamic_cast<const SimpleNodeData*>(selectedKeyTreeNode->nodeData().get());
    return data ? data->getSlotID() : 0;
}

// Looked up by slot at each call instead of being stored, because loads replace the list. Null
// when nothing is selected or the key has left; otherwise valid until pTokenList is replaced.
const KeyEntry* UlvexToolsController::selectedKey() const {
    return pTokenList && selectedKeyTreeNode ? FindKey(*pTokenList, selectedSlot()) : nullptr;
}

// ---- Certificate table ----

void UlvexToolsController::reloadCertTable() {
    // Clearing and refilling would otherwise run tableViewSelectionDidChange on a partly filled
    // table. As that handler stays silent, the remembered certificate is reset by hand at the end.
    const QSignalBlocker block(certTableView);
    certTableView->clearSelection();
    // Rows follow the tree's leaves, not the key's certificate entries. If the second of three
    // certificates cannot be read, row 1 shows the third one, so a row number must not be used as
    // a certificate index.
    const size_t rows = selectedKeyTreeNode ? selectedKeyTreeNode->numberOfChildren() : 0;
    certTableView->setRowCount(static_cast<int>(rows));
    for (size_t row = 0; row < rows; ++row) {
        const TreeNode::Ptr leaf = selectedKeyTreeNode->childAtIndex(row);
        // Null when the snapshot no longer has the certificate; the row is then kept with empty
        // cells.
        const CertEntry* cert = pTokenList && leaf ? CertOfLeaf(*pTokenList, *leaf) : nullptr;
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cert ? CertField(cert->der, kColumns[column]) : QString());
            // The table takes ownership of the item and deletes the one it replaces.
            certTableView->setItem(static_cast<int>(row), column, item);
        }
    }
    certTableView->resizeColumnsToContents();
    m_selectedCert.reset();
}

void UlvexToolsController::tableViewSelectionDidChange() {
    const int row = certTableView->currentRow();
    // The current row can remain set after the selection is cleared, so the row number alone does
    // not prove that something is selected.
    const bool selected = !certTableView->selectedItems().isEmpty() && row >= 0;
    const TreeNode::Ptr leaf =
        selectedKeyTreeNode && selected ? selectedKeyTreeNode->childAtIndex(static_cast<size_t>(row)) : nullptr;
    const CertEntry* cert = pTokenList && leaf ? CertOfLeaf(*pTokenList, *leaf) : nullptr;
    const KeyEntry* key = selectedKey();
    if (!cert || !key) {
        m_selectedCert.reset();
        mBtnViewCert->setEnabled(false);
        mBtnDeleteCert->setEnabled(false);
        return;
    }
    // The index is kept, not the pointer, which would dangle once a load replaces the snapshot.
    m_selectedCert = cert->index;
    mBtnViewCert->setEnabled(true);
    // The last certificate of a key cannot be deleted.
    mBtnDeleteCert->setEnabled(key->validCertCount() >= 2);
}

void UlvexToolsController::tabViewDidSelect(int index) {
    // The widget is null for an index of -1, which is what the tab view reports when it has no
    // tab.
    if (tabView->widget(index) && tabView->widget(index)->objectName() == "TABLE_CERT")
        if (const KeyEntry* key = selectedKey(); key && key->needClear) mBtnClearKeyInfo->setEnabled(true);
}

// ---- Language ----

std::string UlvexToolsController::getLang() { return HVRLocalized::GetLanguage(std::string("langId")); }

void UlvexToolsController::initLanguageList() {
    // Filling the empty box selects its first entry. Without the block this would count as a
    // choice by the user and switch the application to the first language.
    const QSignalBlocker block(cboxLanguage);
    cboxLanguage->clear();
    for (const auto& name : HVRLocalized::languages(std::string("LanguageName")))
        cboxLanguage->addItem(QString::fromStdString(name));
}

void UlvexToolsController::setLangSelectdIndex() {
    // Ids and names are matched by position: the id at i belongs to the combo box entry i. The
    // comparison with count covers a list of names that is shorter than the list of ids.
    const auto ids = HVRLocalized::languages(std::string("LanguageId"));
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == _lang && static_cast<int>(i) < cboxLanguage->count()) {
            const QSignalBlocker block(cboxLanguage);
            cboxLanguage->setCurrentIndex(static_cast<int>(i));
        }
}

void UlvexToolsController::languageSelectionDidChange(int index) {
    const auto ids = HVRLocalized::languages(std::string("LanguageId"));
    // Ignores an empty selection, an entry without an id and the language already in use, so
    // choosing the same one again does not save or redraw anything.
    if (index < 0 || static_cast<size_t>(index) >= ids.size() || ids[index] == _lang) return;
    // Set first, because refreshUILanguage takes its texts from _lang; setLang only stores the
    // choice and tells the PIN pad.
    _lang = ids[index];
    setLang(_lang);
    refreshUILanguage();
    setLangSelectdIndex();
}

void UlvexToolsController::refreshUILanguage() {
    setWindowTitle(text("UlvexTools_Windows_Caption"));
    groupBox->setTitle(text("Kavrin_Windows_KEY_Opreation"));
    // The change-PIN button is not in this table, since its caption depends on the mode.
    const std::pair<QAbstractButton*, const char*> buttons[] = {
        {mBtnRefresh, "UlvexTools_Windows_Refresh"},       {mBtnViewCert, "Certificate_Windows_View_Cert"},
        {mBtnDeleteCert, "Certificate_Windows_Delete_Cert"}, {mBtnVerifyPin, "Kavrin_Windows_Verify_Key_Pin"},
        {mBtnInit, "InitPin_Windows_Caption"},             {mBtnChangeLabel, "Kavrin_Windows_Change_Label"},
        {mBtnViewKeyInfo, "Kavrin_Windows_View_Key_Info"}, {mBtnClearKeyInfo, "Certificate_Windows_Clear_Key"},
        {mBtnWebLogin, "Kavrin_Windows_Quick_login"},      {mBtnSysCheck, "Kavrin_Windows_CHECK"},
        {mBtnSystemInfo, "Kavrin_Windows_CHECK"},          {mBtnLogoutSys, "UlvexTools_Windows_Exit"},
        {mBtnRepair, "STR_ID_REPAIE_COMM"},
    };
    for (const auto& [button, key] : buttons) button->setText(text(key));
    // Sets the same mode again just to translate its caption.
    setChangePinMode(m_changePinMode);
    tfSelectedDavi->setText(text("UlvexTools_Windows_Select_Key"));
    tfLanguage->setText(text("UlvexTools_Windows_Select_Language"));
    // The numbers are the positions at which buildWindow added the tabs.
    tabView->setTabText(0, text("STR_ID_KAVRIN"));
    tabView->setTabText(1, text("STR_ID_CERTIFICATE"));
    tabView->setTabText(2, text("STR_ID_ABOUT"));
    QStringList headers;
    for (const char* key : kColumnCaptions) headers << text(key);
    certTableView->setHorizontalHeaderLabels(headers);
    aboutCompany->setText(text("STR_ID_A_CORP"));
    // The translated text is a template into which the version is inserted.
    aboutToolsVersion->setText(QString::fromStdString(ulvex::ui::formatText(textStd("STR_ID_A_VERSION"), ULVEX_TOOLS_VERSION)));
    aboutCopyright->setText(text("STR_ID_A_COPYRITHT"));
    reloadCertTable();
}

}  // namespace UlvexTools
