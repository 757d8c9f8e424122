// The ground of the main window's end-to-end tests: one test stack for the program, keys
// plugged and enrolled on it, and the window driven as a person uses it.
#pragma once
// The stack's and the model's headers before Qt's, whose keywords they would otherwise meet.
#include "Provision.h"
#include "Stack.h"
#include "CUlvexTokenManager.h"
#include "TreeNodeData.h"
#include "ModuleOwner.h"
#include "P11Inter.h"

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "UlvexToolsController.h"
#include "platform/AdminRunner.h"

namespace mainwindow_e2e {

ulvex::test::Stack& stack();

// Each test ends with the message box closed and its keys unplugged.
struct WindowTest : ::testing::Test {
    void TearDown() override;
};

// A key on the stack, enrolled with an RSA or SM2 certificate unless algorithm is empty.
struct Key {
    ulvex::test::PluggedKey plugged;
    std::vector<ulvex::test::ProvisionedKey> enrolled;
    uint32_t slot() const { return plugged.slot; }
};
Key PlugKey(std::vector<ulvex::test::KeyAlgorithm> enrolments, bool firstPinSet = true);

// The main window, shown, with a recording runner for the repair.
struct Window {
    Window();
    ~Window();
    ulvex::admin::RecordingAdminRunner runner;
    std::unique_ptr<UlvexTools::UlvexToolsController> w;
    UlvexTools::UlvexToolsController* operator->() { return w.get(); }

    // Waits until no load is pending and the key combo box lists n keys.
    bool WaitForKeys(int n, int timeoutMs = 20000);
    // Selects the key of this slot in the combo box as a person would; false when it is not listed.
    bool SelectKey(uint32_t slot);
    int KeyCount() const;
    QString KeyName(int index) const;
    int CertRows() const;
    // Selects a row of the certificate table.
    void SelectCertRow(int row);
    bool Enabled(const char* button) const;
    QString Caption(const char* widget) const;
    // Clicks a button of the window (it may run a modal dialog before it returns).
    void Click(const char* button);
};

// The text the PIN pad's shared message box shows, or "" when none is shown.
QString MessageText();
// Closes that message box.
void CloseMessage();
// The localised text of key in lang.
QString Text(const char* key, const std::string& lang);

using toolstest::Name;
using toolstest::Owner;

// Another program (pkcs11-tool on the installed standard-layout module) lists n certificates on
// the key; nothing is checked in the sanitizer build, whose module such a program cannot load.
void ExpectCertificatesSeenByAnotherProcess(uint32_t slot, int n);

}  // namespace mainwindow_e2e
