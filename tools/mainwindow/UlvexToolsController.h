// UlvexToolsController: the tools app's main window. The keys present in a combo box and the
// selected key's certificates in a table, drawn from a tree of nodes; the key actions (PIN,
// label, key information, quick login, system check, repair, language) and the certificate
// actions (view, delete, clear damaged entries); a device-event thread and background loads that
// keep the lists current.
//
// Threads: every widget, action and dialog lives on the main thread. Loads run on the window's
// own loading thread, which takes the manager's lock and hands a copy of the list (KeySnapshot)
// to the main queue; the main thread reads only that copy, so it never waits for the lock while
// a load, the event thread or a dialog talks to a key. Keys and certificates are referred to by
// slot and index, never by pointers into the manager's list.
#pragma once
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ButtonMultiLineCell.h"
#include "HVRWindow.h"
#include "KeySnapshot.h"
#include "KeyTree.h"
#include "TreeNode.h"
#include "platform/AdminRunner.h"
#include "platform/ui/NotificationCenter.h"

namespace UlvexTools {

class CUlvexTokenManager;
class ChangeLabelController;
class DeleteCertWarningWindowController;
class OpenWebWindowController;
class SysInfoWindowController;
class ViewKeyInfoController;

// In-process notifications of the main window; the user-info key of a slot is kSlotKey.
extern const char* const kHVRDeviceRefresh;
extern const char* const kHVRDeviceAdd;
extern const char* const kHVRDeviceRemove;
extern const char* const kSlotKey;  // "ULVEX_SOLTID"

class UlvexToolsController : public HVRWindow {
    Q_OBJECT
public:
    // The window with its captions, its first load started and the device events followed.
    // runner runs the repair script with administrator rights.
    explicit UlvexToolsController(ulvex::admin::IAdminRunner& runner = ulvex::admin::SystemAdminRunner(),
                                  QWidget* parent = nullptr);
    ~UlvexToolsController() override;

    // Notification handlers (posted from any thread; they queue their work).
    void startRefreshTokenList(const ulvex::ui::Notification& note);
    void startAddTokenList(const ulvex::ui::Notification& note);
    void startRemoveTokenList(const ulvex::ui::Notification& note);
    void deviceRemoveCloseWindow(const ulvex::ui::Notification& note);

    void btnRefresh();
    void refreshDAvi(uint32_t slot);

    // Key actions.
    void btnVerifyPin();
    void setPin();
    void btnChangePin();
    void btnChangeLabel();
    void btnViewKeyInfo();
    void btnWebLogin();
    void btnSystemInfo();
    void btnRepair();
    void btnLogoutSys();
    void btnInit() {}

    // Certificate actions.
    void btnViewCert();
    void CertDoubleClick(int row);
    void btnDeleteCert();
    void btnClearKeyInfo();

    // Language.
    void refreshUILanguage();
    void setLang(const std::optional<std::string>& lcid);
    static std::string getLang();
    void initLanguageList();
    void setLangSelectdIndex();
    const std::string& lang() const { return _lang; }

    // The last list loaded (null before the first load finishes).
    const KeySnapshotPtr& tokenList() const { return pTokenList; }
    const TreeNode::Ptr& root() const { return rootNode; }
    // The selected key's slot (0 when none) and the selected certificate.
    uint32_t selectedSlot() const;
    std::optional<uint32_t> selectedCertIndex() const { return m_selectedCert; }
    ChangePinMode changePinMode() const { return m_changePinMode; }
    // Loads queued or running on the loading thread.
    int pendingLoads() const { return m_pendingLoads; }

    // The bundle's repair script.
    static std::string repairScriptPath();

    // The token library's context, opened once per process.
    static void P11ContextInit();

private:
    void buildWindow();
    void awakeFromNib();
    void observe();

    // Runs load on the loading thread, then shows its list on the main queue.
    void loadInBackground(std::function<void(CUlvexTokenManager&)> load, bool rebuild);
    // Arrival and removal: refresh disabled at once, then the slot's load (none for slot 0).
    void loadOneInBackground(uint32_t slot, std::function<void(CUlvexTokenManager&)> load);
    void ShowTokenListInMainThread();
    void clearOutlineView();
    void addTokenToOutLineView();
    void setDAviComboBoxSelectedAtIndex(int index);
    void comboBoxSelectionDidChange(int index);
    void languageSelectionDidChange(int index);
    void tableViewSelectionDidChange();
    void tabViewDidSelect(int index);
    void reloadCertTable();
    void setChangePinMode(ChangePinMode mode);

    const KeyEntry* selectedKey() const;
    // The key's configuration read again (the model's is kept); false when it could not be read.
    static bool readConfig(uint32_t slot, _S_DEV_CONFIG& config);
    QString text(const char* key) const;
    std::string textStd(const char* key) const;
    void message(const char* titleKey, const std::string& text, bool modal = false) const;
    void showCertificate(const CertEntry& cert);
    void appendDeleteEvent(uint32_t slot);

    ulvex::admin::IAdminRunner& m_runner;
    std::unique_ptr<CUlvexTokenManager> mUlvexManag;
    QThreadPool m_loads;
    // The loads waiting for the loading thread, in order; each pool run takes the first.
    std::mutex m_loadQueueLock;
    std::deque<std::function<void()>> m_loadQueue;
    std::atomic<int> m_pendingLoads{0};  // changed by the handlers on any thread
    KeySnapshotPtr pTokenList;
    TreeNode::Ptr rootNode;
    TreeNode::Ptr selectedKeyTreeNode;
    std::optional<uint32_t> m_selectedCert;  // the certificate item's index on the selected key
    std::string _lang;
    ChangePinMode m_changePinMode = ChangePinMode::Change;

    std::unique_ptr<ChangeLabelController> mChangeLableWindow;
    std::unique_ptr<ViewKeyInfoController> mViewKeyInfoController;
    std::unique_ptr<OpenWebWindowController> mOpenWebWindowController;
    std::unique_ptr<SysInfoWindowController> mSystemViewController;
    std::unique_ptr<DeleteCertWarningWindowController> mDeleteCertWarningViewController;

    QGroupBox* groupBox;
    ButtonMultiLineCell *mBtnRefresh, *mBtnViewCert, *mBtnDeleteCert, *mBtnVerifyPin, *mBtnChangePin, *mBtnInit;
    ButtonMultiLineCell *mBtnChangeLabel, *mBtnViewKeyInfo, *mBtnClearKeyInfo, *mBtnWebLogin, *mBtnSysCheck;
    ButtonMultiLineCell *mBtnSystemInfo, *mBtnLogoutSys, *mBtnRepair;
    QLabel *tfSelectedDavi, *tfLanguage;
    QComboBox *cboxSelectedDavi, *cboxLanguage;
    QTabWidget* tabView;
    QTableWidget* certTableView;
    QLabel *aboutCompany, *aboutToolsVersion, *aboutCopyright;

    ulvex::ui::ObserverSet m_observers;
    // Tasks queued on the main queue check it: the window may be gone when they run.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace UlvexTools
