/*
 * Runs one simulated key stack for the whole test process and drives the tools window on it
 * through Qt object names. The global environment creates the stack and then the application
 * before the first test. Tests plug keys into that stack, open a Window on them, and leave each
 * key to be unplugged at teardown. The window loads its keys in the background, so WaitForKeys has
 * to succeed before the selection and table helpers give meaningful answers.
 */
#include "MainWindowStack.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>

#include "ToolsPaths.h"
#include "language/HVRLocalized.h"
#include "platform/Paths.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"

namespace mainwindow_e2e {

namespace {
// Null except between the environment's SetUp and TearDown; stack() dereferences it unchecked, so
// call that only while tests run.
ulvex::test::Stack* g_stack = nullptr;

class StackEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A fresh key's PIN is the simulated key's factory PIN, which the PIN pad takes as the old
        // PIN of a first set.
        ::setenv("ULVEX_PINPAD_DEFAULT_PIN", "12345678", 1);
        // Built after the variable is set, so the stack's constructor and whatever it launches
        // with this environment can see the PIN.
        g_stack = new ulvex::test::Stack();
        ulvex::ui::ensureApplication();
    }
    void TearDown() override {
        delete g_stack;
        g_stack = nullptr;
    }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);

int g_serial = 0;
}  // namespace

ulvex::test::Stack& stack() { return *g_stack; }

// Runs after the test body, whose local Window is already destroyed; the shared message box can
// outlive that window, hence the explicit close.
void WindowTest::TearDown() {
    CloseMessage();
    EXPECT_TRUE(stack().unplugAll());
}

Key PlugKey(std::vector<ulvex::test::KeyAlgorithm> enrolments, bool firstPinSet) {
    keysim::bus::KeySpec spec;
    spec.firstPinSet = firstPinSet;
    // The counter is raised first, so the keys are HVRMW100001, HVRMW100002 and so on, with no
    // serial repeated across tests in one process.
    spec.serial = "HVRMW" + std::to_string(100000 + ++g_serial);
    Key key;
    key.plugged = stack().plug(spec);
    EXPECT_NE(key.plugged.slot, 0u);
    // Keeps the order of enrolments, so enrolled[i] belongs to the i-th algorithm asked for; tests
    // index on this.
    for (auto algorithm : enrolments) key.enrolled.push_back(ulvex::test::provision(stack(), key.plugged, algorithm));
    return key;
}

// The controller keeps a reference to runner, which the struct declares before w so that it is
// constructed first and destroyed last.
Window::Window() : w(std::make_unique<UlvexTools::UlvexToolsController>(runner)) {
    w->show();
}

Window::~Window() { w.reset(); }

bool Window::WaitForKeys(int n, int timeoutMs) {
    // The wait keeps processing events, which the loads need to deliver their lists to the main
    // thread. The list is null until the first load finishes, so having no pending load is not
    // enough by itself.
    return QTest::qWaitFor([&] { return w->pendingLoads() == 0 && w->tokenList() && KeyCount() == n; }, timeoutMs);
}

int Window::KeyCount() const { return w->findChild<QComboBox*>("DaviCBox")->count(); }

QString Window::KeyName(int index) const { return w->findChild<QComboBox*>("DaviCBox")->itemText(index); }

bool Window::SelectKey(uint32_t slot) {
    auto* combo = w->findChild<QComboBox*>("DaviCBox");
    for (int i = 0; i < combo->count(); ++i) {
        const auto& root = w->root();
        // Relies on combo entry i and child i of the root being the same key; a child with another
        // data type gives null and is passed over.
        const auto* data = dynamic_cast<const UlvexTools::SimpleNodeData*>(root->childAtIndex(i)->nodeData().get());
        if (data && data->getSlotID() == slot) {
            combo->setCurrentIndex(i);
            // Confirms that the controller followed the combo box, not just that the entry was
            // found.
            return w->selectedSlot() == slot;
        }
    }
    return false;
}

int Window::CertRows() const { return w->findChild<QTableWidget*>("certTableView")->rowCount(); }

void Window::SelectCertRow(int row) {
    auto* table = w->findChild<QTableWidget*>("certTableView");
    table->setCurrentCell(row, 0);
    table->selectRow(row);
}

bool Window::Enabled(const char* button) const { return w->findChild<QWidget*>(button)->isEnabled(); }

QString Window::Caption(const char* widget) const {
    QWidget* found = w->findChild<QWidget*>(widget);
    if (auto* b = qobject_cast<QAbstractButton*>(found)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(found)) return l->text();
    return {};
}

void Window::Click(const char* button) {
    // A person first opens the tab that holds the button.
    auto* tabs = w->findChild<QTabWidget*>("tabView");
    // Climbs from the button to the ancestor that is a tab page; indexOf gives -1 for other
    // widgets, so a button outside the tabs switches nothing.
    for (QWidget* p = w->findChild<QWidget*>(button); p; p = p->parentWidget())
        if (tabs->indexOf(p) >= 0) tabs->setCurrentWidget(p);
    EXPECT_TRUE(ulvex::ui::driver::click(w.get(), button)) << button;
}

QString MessageText() {
    QWidget* box = ulvex::ui::driver::shownWindow("Message");
    auto* info = box ? box->findChild<QLabel*>("_info") : nullptr;
    return info ? info->text() : QString();
}

void CloseMessage() {
    if (QWidget* box = ulvex::ui::driver::shownWindow("Message")) box->close();
}

QString Text(const char* key, const std::string& lang) {
    return QString::fromStdString(HVRLocalized::localizedStringForKey(std::string(key), lang));
}

void ExpectCertificatesSeenByAnotherProcess(uint32_t slot, int n) {
#ifndef MAINWINDOW_STANDARD_CLIENT
    (void)slot;
    (void)n;
#else
    // The standard-layout module, which standard programs read.
    const QString module = QString::fromStdString(ulvex::paths::installDir() + "/libJ6P11_VARNO_standard.so");
    QProcess tool;
    tool.start("pkcs11-tool", {"--module", module, "--slot", QString::number(slot), "--list-objects", "--type", "cert"});
    // Also false when the tool cannot be started. A failed assertion leaves only this helper, and
    // the calling test goes on.
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    ASSERT_EQ(tool.exitCode(), 0) << out.toStdString() << tool.readAllStandardError().toStdString();
    EXPECT_EQ(out.count("Certificate Object"), n) << out.toStdString();
#endif
}

}  // namespace mainwindow_e2e
