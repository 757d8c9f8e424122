// The main window on simulated keys, with its real dialogs and the installed PIN pad: the key
// list follows arrival and removal (a removed key's open dialog closes), the languages, and a
// picture of the window with two keys in each language.
#include <gtest/gtest.h>

#include "MainWindowStack.h"

#include <QComboBox>
#include <QTabWidget>
#include <QTest>

#include "UiFixture.h"
#include "language/HVRLocalized.h"
#include "platform/ui/driver/Driver.h"

namespace {

using namespace mainwindow_e2e;
using ulvex::test::KeyAlgorithm;
using ulvex::ui::driver::Script;

using MainWindow = WindowTest;

TEST_F(MainWindow, KeysFollowArrivalAndRemovalInEveryLanguage) {
    Key rsa = PlugKey({KeyAlgorithm::Rsa2048});
    Key sm2 = PlugKey({KeyAlgorithm::Sm2});
    Window w;
    ASSERT_TRUE(w.WaitForKeys(2));
    EXPECT_TRUE(w.KeyName(0).startsWith("SN:HVRMW")) << w.KeyName(0).toStdString();
    EXPECT_TRUE(w.KeyName(0).contains("  LABEL:"));
    EXPECT_EQ(w.CertRows(), 1);
    EXPECT_TRUE(w.Enabled("mBtnVerifyPin"));
    EXPECT_FALSE(w.Enabled("mBtnViewCert")) << "no certificate chosen yet";
    EXPECT_FALSE(w.Enabled("mBtnWebLogin"));
    EXPECT_FALSE(w.Enabled("mBtnInit"));

    auto* languages = w->findChild<QComboBox*>("cboxLanguage");
    const auto ids = HVRLocalized::languages(std::string("LanguageId"));
    ASSERT_EQ(languages->count(), 3);
    // From the last language to the first, so that every step changes it.
    for (int i = 2; i >= 0; --i) {
        SCOPED_TRACE(ids[i]);
        languages->setCurrentIndex(i);
        EXPECT_EQ(w->lang(), ids[i]);
        EXPECT_EQ(w->windowTitle(), Text("UlvexTools_Windows_Caption", ids[i]));
        EXPECT_EQ(w.Caption("mBtnVerifyPin"), Text("Kavrin_Windows_Verify_Key_Pin", ids[i]));
        EXPECT_EQ(HVRLocalized::GetValue(std::string("langId")), ids[i]) << "stored for the next start";
        // Each key with its certificates, on the certificate tab.
        w->findChild<QTabWidget*>("tabView")->setCurrentIndex(1);
        for (const Key* key : {&rsa, &sm2}) {
            ASSERT_TRUE(w.SelectKey(key->slot()));
            w.SelectCertRow(0);
            expectDrawable(w.w.get(), "main window " + ids[i]);
            screenshot(w.w.get(), "tools-main-" + ids[i] + (key == &rsa ? "-rsa" : "-sm2"));
            w->show();
        }
        w->findChild<QTabWidget*>("tabView")->setCurrentIndex(0);
        screenshot(w.w.get(), "tools-main-" + ids[i]);
        w->show();
    }
    // A later PIN dialog of this process speaks the chosen language.
    languages->setCurrentIndex(static_cast<int>(std::find(ids.begin(), ids.end(), "1033") - ids.begin()));
    QString title;
    {
        Script script;
        script.dialog("VerifyPin").then([&](QWidget* d) { title = d->windowTitle(); }).click("_cancel");
        script.start(20000);
        w.Click("mBtnVerifyPin");
        EXPECT_FALSE(script.failed()) << script.error();
    }
    EXPECT_EQ(title, "Verify PIN");
    EXPECT_EQ(MessageText(), "") << "a cancelled verification shows nothing";

    // The SM2 key is pulled while its key-information dialog is open: the dialog closes and the
    // key's node goes; a key plugged later is listed without a refresh.
    ASSERT_TRUE(w.SelectKey(sm2.slot()));
    bool closedByRemoval = false;
    {
        Script script;
        script.dialog("ViewKeyInfo")
            .then([&](QWidget*) { EXPECT_TRUE(stack().unplug(sm2.plugged)); })
            .waitUntil([] { return ulvex::ui::driver::shownWindow("ViewKeyInfo") == nullptr; }, 10000)
            .then([&](QWidget*) { closedByRemoval = true; });
        script.start(20000);
        w.Click("mBtnViewKeyInfo");
        EXPECT_TRUE(QTest::qWaitFor([&] { return script.finished(); }, 15000));
        EXPECT_FALSE(script.failed()) << script.error();
    }
    EXPECT_TRUE(closedByRemoval);
    ASSERT_TRUE(w.WaitForKeys(1));
    EXPECT_EQ(w->tokenList()->front().slot, rsa.slot());
    Key later = PlugKey({KeyAlgorithm::Rsa2048, KeyAlgorithm::Rsa2048});
    ASSERT_TRUE(w.WaitForKeys(2));
    // The new key takes the removed key's slot id: its PIN dialogs answer for it, not for the
    // removal of the key that held the slot before.
    EXPECT_EQ(later.slot(), sm2.slot());
    ASSERT_TRUE(w.SelectKey(later.slot()));
    {
        Script script;
        script.dialog("VerifyPin").type("_pinValue", "12345678").click("_done");
        script.start(20000);
        w.Click("mBtnVerifyPin");
        EXPECT_FALSE(script.failed()) << script.error();
    }
    EXPECT_EQ(MessageText(), Text("STR_ID_VERIFYPIN", w->lang()) + " " + Text("STR_ID_SUCCESS", w->lang()));
    ASSERT_TRUE(w.WaitForKeys(2));
    ASSERT_TRUE(w.SelectKey(later.slot()));
    w.SelectCertRow(0);
    {
        Script script;
        script.dialog("DeleteCertWarningWindowController").click("_done");
        script.dialog("VerifyPin").type("_pinValue", "12345678").click("_done");
        script.start(20000);
        w.Click("mBtnDeleteCert");
        EXPECT_FALSE(script.failed()) << script.error();
    }
    EXPECT_EQ(MessageText(), Text("STR_ID_C_DELCERT", w->lang()) + Text("STR_ID_SUCCESS", w->lang()));
}

}  // namespace
