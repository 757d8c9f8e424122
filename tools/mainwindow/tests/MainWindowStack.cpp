#include "MainWindowStack.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QTableWidget>
#include <QTest>
#include <cstring>

#include "ToolsPaths.h"
#include "language/HVRLocalized.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"

namespace mainwindow_e2e {

namespace {
ulvex::test::Stack* g_stack = nullptr;

class StackEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_stack = new ulvex::test::Stack();
        ulvex::ui::ensureApplication();
    }
    void TearDown() override {
        delete g_stack;
        g_stack = nullptr;
    }
};
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);

int g_serial = 0;
}  // namespace

ulvex::test::Stack& stack() { return *g_stack; }

Key PlugKey(std::vector<ulvex::test::KeyAlgorithm> enrolments, bool firstPinSet) {
    keysim::bus::KeySpec spec;
    spec.firstPinSet = firstPinSet;
    spec.serial = "HVRMW" + std::to_string(100000 + ++g_serial);
    Key key;
    key.plugged = stack().plug(spec);
    EXPECT_NE(key.plugged.slot, 0u);
    for (auto algorithm : enrolments) key.enrolled.push_back(ulvex::test::provision(stack(), key.plugged, algorithm));
    return key;
}

Window::Window() : w(std::make_unique<UlvexTools::UlvexToolsController>(runner)) {
    w->show();
}

Window::~Window() { w.reset(); }

bool Window::WaitForKeys(int n, int timeoutMs) {
    return QTest::qWaitFor([&] { return w->pendingLoads() == 0 && w->tokenList() && KeyCount() == n; }, timeoutMs);
}

int Window::KeyCount() const { return w->findChild<QComboBox*>("DaviCBox")->count(); }

QString Window::KeyName(int index) const { return w->findChild<QComboBox*>("DaviCBox")->itemText(index); }

bool Window::SelectKey(uint32_t slot) {
    auto* combo = w->findChild<QComboBox*>("DaviCBox");
    for (int i = 0; i < combo->count(); ++i) {
        const auto& root = w->root();
        const auto* data = dynamic_cast<const UlvexTools::SimpleNodeData*>(root->childAtIndex(i)->nodeData().get());
        if (data && data->getSlotID() == slot) {
            combo->setCurrentIndex(i);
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

void Window::Click(const char* button) { ulvex::ui::driver::click(w.get(), button); }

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

Owner::Owner(uint32_t slot, const char* pin) {
    EXPECT_EQ(m_p11.Init(UlvexTools::ModulePath().c_str()), CKR_OK);
    EXPECT_EQ(m_p11.OpenSession(slot), CKR_OK);
    tag_H_DATA p{reinterpret_cast<unsigned char*>(const_cast<char*>(pin)), std::strlen(pin)};
    EXPECT_EQ(m_p11.Login(p), CKR_OK);
}

Owner::~Owner() { m_p11.Logout(); }

tag_H_DATA Name(const std::string& container) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(container.data())), container.size()};
}

int CertificatesSeenByAnotherProcess(uint32_t slot) {
    QProcess tool;
    tool.start("pkcs11-tool", {"--module", QString::fromStdString(UlvexTools::ModulePath()), "--slot",
                               QString::number(slot), "--list-objects", "--type", "cert"});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return -1;
    return QString::fromUtf8(tool.readAllStandardOutput()).count("Certificate Object");
}

}  // namespace mainwindow_e2e
