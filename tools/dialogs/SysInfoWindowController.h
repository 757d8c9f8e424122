// The system-check window ("SysInfoWindowController"), shown without a modal run: a table of the
// operating system, the browser, the key's presence, serial number and PIN state.
#pragma once
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <map>
#include <optional>
#include <vector>

#include "WindowController.h"
#include "platform/Launcher.h"
#include "platform/ui/NotificationCenter.h"

namespace UlvexTools {

// Posted to refresh the window: user info "kSysInfoLang" (text), "kSysInfoSerial" (text) and
// "kSysInfoRemain" (unsigned number) for a present key; no user info when there is none.
extern const char* const kSysInfoRefresh;

class SysInfoWindowController : public WindowController {
    Q_OBJECT
public:
    // A row: "System Check" (left column) and "Status" (right column).
    using Row = std::map<std::string, std::string>;

    explicit SysInfoWindowController(QWidget* parent = nullptr);
    ~SysInfoWindowController() override;

    // Language and serial number may be absent (no key: serial number absent); copied.
    void initParam(const std::optional<std::string>& lang, const std::optional<std::string>& serialNumber,
                   unsigned remainTimes);

    // Shows the window without a modal run; it is open until it closes, by any way.
    void runNoModalDialog();
    // Runs it modally; 0.
    unsigned long runModalDialog() override;
    void done() override { closeDialog(); }

    // The refresh notification (see kSysInfoRefresh).
    void Refresh(const ulvex::ui::Notification& notification);

    // This platform's operating-system name and version.
    static std::string GetSystemsVersion();
    // The installed browser's name and version, or nothing when it is not installed.
    static std::optional<ulvex::launch::BrowserVersion> GetBroswerVersion();

    bool isOpen() const { return _open; }
    void setOpen(bool open) { _open = open; }
    bool isConnected() const { return _connected; }
    void setConnected(bool connected) { _connected = connected; }
    unsigned mRemainTimes() const { return _remainTimes; }
    void setMRemainTimes(unsigned n) { _remainTimes = n; }

    // The table's rows, as shown.
    std::vector<Row> rows() const;
    void refreshUILanguage() override;

protected:
    void onWindowWillClose() override;

private:
    void observeRefresh();
    // The window's first load shows the current values; a later show refreshes them.
    void loadOrRefresh();

    std::optional<std::string> _serialNumber;
    bool _connected = false;
    unsigned _remainTimes = 0;
    bool _open = false;
    QTableView* tableView;
    QStandardItemModel* arrayController;
    QPushButton* doneButton;
    ulvex::ui::ObserverSet m_observers;
};

}  // namespace UlvexTools
