// The main window's other key actions on simulated keys: the label (Chinese text within the
// field's limits), key information, the system check (a second press brings the open window
// forward), the quick-login action (its button stays disabled), the repair through the runner
// (a dismissed prompt closes the window) and closing.
#include <gtest/gtest.h>

#include "MainWindowStack.h"

#include <QLabel>
#include <QTest>

#include "SysInfoWindowController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/driver/Driver.h"
#include "token/P11Token.h"

namespace {

using namespace mainwindow_e2e;
using ulvex::admin::AdminResult;
using ulvex::ui::driver::Script;
using ulvex::ui::driver::shownWindow;

struct KeyActions : WindowTest {
    static std::string LabelOnKey(uint32_t slot) {
        _S_DEV_CONFIG config{};
        EXPECT_EQ(P11_TOKEN_GetTokenInfo(slot, nullptr, &config), 0u);
        return std::string(reinterpret_cast<const char*>(config.label), ::strnlen(reinterpret_cast<const char*>(config.label), 32));
    }
};

TEST_F(KeyActions, LabelAndKeyInformation) {
    Key key = PlugKey({});
    Window w;
    ASSERT_TRUE(w.WaitForKeys(1));
    const QString label = QString::fromUtf8("工商银行网银盾测试一");  // ten characters, 30 bytes
    {
        Script s;
        // Chinese arrives as committed input-method text, character by character.
        s.dialog("ChangeLabel")
            .then([&](QWidget* d) {
                auto* field = d->findChild<ulvex::ui::TextField*>("_labelValue");
                field->clear();
                for (QChar ch : label) field->insertText(QString(ch));
            })
            .click("_done");
        s.start(20000);
        w.Click("mBtnChangeLabel");
        EXPECT_FALSE(s.failed()) << s.error();
    }
    // Renamed at once, before the reload.
    EXPECT_TRUE(w.KeyName(0).endsWith("  LABEL:" + label)) << w.KeyName(0).toStdString();
    EXPECT_EQ(MessageText(), Text("STR_ID_CHANGELABEL", w->lang()) + " " + Text("STR_ID_SUCCESS", w->lang()));
    EXPECT_EQ(LabelOnKey(key.slot()), label.toStdString());
    ASSERT_TRUE(w.WaitForKeys(1));
    EXPECT_TRUE(w.KeyName(0).endsWith("  LABEL:" + label));

    // A cancelled change leaves the label.
    {
        Script s;
        s.dialog("ChangeLabel").type("_labelValue", "X").click("_cancel");
        s.start(20000);
        w.Click("mBtnChangeLabel");
    }
    EXPECT_EQ(LabelOnKey(key.slot()), label.toStdString());

    std::map<std::string, QString> shown;
    {
        Script s;
        s.dialog("ViewKeyInfo")
            .then([&](QWidget* d) {
                for (const char* f : {"labelValue", "serialNumberValue", "capabilityValue", "pinRetryCountValue"})
                    shown[f] = d->findChild<QLabel*>(f)->text();
            })
            .click("done");
        s.start(20000);
        w.Click("mBtnViewKeyInfo");
        EXPECT_FALSE(s.failed()) << s.error();
    }
    EXPECT_EQ(shown["labelValue"], label);
    EXPECT_TRUE(shown["serialNumberValue"].startsWith("HVRMW")) << shown["serialNumberValue"].toStdString();
    EXPECT_EQ(shown["capabilityValue"], "28672 bytes") << "public 16384 and private 12288 bytes";
    EXPECT_EQ(shown["pinRetryCountValue"], "6");
}

TEST_F(KeyActions, SystemCheckQuickLoginRepairAndClose) {
    Key key = PlugKey({});
    Window w;
    ASSERT_TRUE(w.WaitForKeys(1));

    w.Click("mBtnSystemInfo");
    QWidget* check = shownWindow("SysInfoWindowController");
    ASSERT_NE(check, nullptr);
    w->activateWindow();
    w.Click("mBtnSysCheck");
    EXPECT_EQ(shownWindow("SysInfoWindowController"), check) << "the open window is brought forward";
    check->close();

    // The quick-login button stays disabled; the action itself writes the flag.
    EXPECT_FALSE(w.Enabled("mBtnWebLogin"));
    {
        Script s;
        s.dialog("OpenWebWindowController").click("_matrixOpenWeb_0").click("_done");
        s.start(20000);
        w->btnWebLogin();
        EXPECT_FALSE(s.failed()) << s.error();
    }
    EXPECT_EQ(MessageText(), Text("Kavrin_Windows_Quick_login", w->lang()) + Text("STR_ID_SUCCESS", w->lang()));
    ASSERT_TRUE(w.WaitForKeys(1));
    EXPECT_EQ((w->tokenList()->front().config.quickWord >> 8) & 1, 1u);

    // The repair runs the bundle's script as the administrator, told the install root and bank.
    const std::string script = UlvexTools::UlvexToolsController::repairScriptPath();
    EXPECT_EQ(::access(script.c_str(), X_OK), 0) << script;
    w.Click("mBtnRepair");
    ASSERT_EQ(w.runner.calls.size(), 1u);
    EXPECT_EQ(w.runner.calls[0], (std::vector<std::string>{"/bin/sh", script, stack().root().path(), "VARNO"}));
    QTest::qWait(50);
    EXPECT_TRUE(w->isVisible()) << "a repair that ran keeps the window";
    w.runner.result = AdminResult{AdminResult::Dismissed, 126};
    w.Click("mBtnRepair");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 5000)) << "a dismissed prompt closes the window";

    w->show();
    w.Click("mBtnLogoutSys");
    EXPECT_FALSE(w->isVisible());
}

}  // namespace
