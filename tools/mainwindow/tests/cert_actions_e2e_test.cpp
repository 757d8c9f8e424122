// The main window's certificate actions on simulated keys: an RSA certificate in the platform's
// certificate panel (a sheet), an SM2 one in the app's dialog; deleting a certificate after the
// warning and the PIN (another program no longer finds it); clearing damaged entries.
#include <gtest/gtest.h>

#include "MainWindowStack.h"

#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "platform/ui/driver/Driver.h"

namespace {

using namespace mainwindow_e2e;
using ulvex::test::KeyAlgorithm;
using ulvex::ui::driver::Script;
using ulvex::ui::driver::shownWindow;

struct CertActions : WindowTest {
    // Appends the PIN step to a script without running it; the PIN equals the default the test
    // environment sets.
    static void AnswerPin(Script& s) { s.dialog("VerifyPin").type("_pinValue", "12345678").click("_done"); }
};

// Uses two keys because the delete button depends on the count: off for the SM2 key's single
// certificate, on for the RSA key's two.
TEST_F(CertActions, ViewAndDelete) {
    Key rsa = PlugKey({KeyAlgorithm::Rsa2048, KeyAlgorithm::Rsa2048});
    Key sm2 = PlugKey({KeyAlgorithm::Sm2});
    ExpectCertificatesSeenByAnotherProcess(rsa.slot(), 2);
    Window w;
    ASSERT_TRUE(w.WaitForKeys(2));

    // One certificate: view, but no delete.
    ASSERT_TRUE(w.SelectKey(sm2.slot()));
    ASSERT_EQ(w.CertRows(), 1);
    w.SelectCertRow(0);
    EXPECT_TRUE(w.Enabled("mBtnViewCert"));
    EXPECT_FALSE(w.Enabled("mBtnDeleteCert"));
    QString owner;
    {
        Script s;
        // The owner is copied while the dialog is open, before the next step closes it; the
        // comparison follows after the script has ended.
        s.dialog("ViewCertWindowController")
            .then([&](QWidget* d) { owner = d->findChild<QLabel*>("_Value_Ower")->text(); })
            .click("_done");
        // Started before the double click, since that call may not return until the dialog is
        // answered.
        s.start(20000);
        w->CertDoubleClick(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.finished(); }, 20000));
        EXPECT_FALSE(s.failed()) << s.error();
    }
    EXPECT_EQ(owner.toStdString(), sm2.enrolled[0].commonName);

    ASSERT_TRUE(w.SelectKey(rsa.slot()));
    ASSERT_EQ(w.CertRows(), 2);
    // Rows follow enrolment order, so row 0 is enrolled[0] and row 1, selected next, is
    // enrolled[1].
    EXPECT_EQ(w->findChild<QTableWidget*>("certTableView")->item(0, 0)->text().toStdString(),
              rsa.enrolled[0].commonName);
    w.SelectCertRow(1);
    ASSERT_TRUE(w.Enabled("mBtnDeleteCert"));
    w.Click("mBtnViewCert");
    // The sheet may appear after the click has returned, so the test waits for it instead of
    // scripting it beforehand.
    ASSERT_TRUE(QTest::qWaitFor([] { return shownWindow("CertificatePanel") != nullptr; }, 5000));
    QWidget* panel = shownWindow("CertificatePanel");
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal) << "a sheet on the main window";
    EXPECT_EQ(panel->parentWidget(), w.w.get());
    EXPECT_TRUE(panel->findChild<QLabel*>("value0")->text().contains(QString::fromStdString(rsa.enrolled[1].commonName)));
    ulvex::ui::driver::click(panel, "_done");
    EXPECT_TRUE(QTest::qWaitFor([] { return shownWindow("CertificatePanel") == nullptr; }, 5000));

    // Cancelling the warning changes nothing.
    {
        Script s;
        s.dialog("DeleteCertWarningWindowController").click("_cancel");
        s.start(20000);
        w.Click("mBtnDeleteCert");
        EXPECT_FALSE(s.failed()) << s.error();
    }
    // An empty text means no result was reported; the other program then confirms that both
    // certificates are still on the key.
    EXPECT_EQ(MessageText(), "");
    ExpectCertificatesSeenByAnotherProcess(rsa.slot(), 2);

    {
        Script s;
        s.dialog("DeleteCertWarningWindowController").click("_done");
        // The PIN dialog comes only after the warning is confirmed, so the steps must be queued in
        // this order.
        AnswerPin(s);
        s.start(20000);
        w.Click("mBtnDeleteCert");
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.finished(); }, 20000));
        EXPECT_FALSE(s.failed()) << s.error();
    }
    // The two texts are joined without a space here, unlike the message for clearing damaged
    // entries.
    EXPECT_EQ(MessageText(), Text("STR_ID_C_DELCERT", w->lang()) + Text("STR_ID_SUCCESS", w->lang()));
    ExpectCertificatesSeenByAnotherProcess(rsa.slot(), 1);
    // Still two keys, because the deletion removes a certificate and not a key.
    ASSERT_TRUE(w.WaitForKeys(2));
    // Selected again so that the row count below is this key's, whichever key the reload left
    // current.
    ASSERT_TRUE(w.SelectKey(rsa.slot()));
    ASSERT_EQ(w.CertRows(), 1);
    // Row 1 was deleted, so the survivor has to be enrolled[0]; this catches a deletion that took
    // the wrong certificate.
    EXPECT_EQ(w->findChild<QTableWidget*>("certTableView")->item(0, 0)->text().toStdString(),
              rsa.enrolled[0].commonName);
}

TEST_F(CertActions, ClearDamagedEntriesAsksThePinForEach) {
    Key key = PlugKey({KeyAlgorithm::Rsa2048, KeyAlgorithm::Rsa2048, KeyAlgorithm::Sm2});
    {
        // Two containers lose their certificates: key pairs without one.
        Owner owner(key.slot());
        // Damages one RSA and one SM2 entry and leaves index 0 whole: three containers, one
        // certificate. The owner goes out of scope before the window opens.
        for (int i : {1, 2}) ASSERT_EQ(owner.p11().DeleteCert(Name(key.enrolled[i].container), 2), CKR_OK);
    }
    Window w;
    ASSERT_TRUE(w.WaitForKeys(1));
    // No key is selected by the test: with a single key plugged in, the window already shows its
    // certificates.
    EXPECT_EQ(w.CertRows(), 1) << "entries without a certificate are not listed";
    EXPECT_TRUE(w.Enabled("mBtnClearKeyInfo"));
    int pinDialogs = 0;
    {
        Script s;
        for (int i = 0; i < 2; ++i) {
            s.dialog("VerifyPin").then([&](QWidget*) { ++pinDialogs; }).type("_pinValue", "12345678").click("_done");
            // Waits for the first PIN dialog to disappear; otherwise the second round could find
            // the same dialog while it is closing and count it twice.
            s.waitUntil([] { return shownWindow("VerifyPin") == nullptr; });
        }
        s.start(20000);
        // Both PIN rounds are queued and running by now, because the click can hold control until
        // the dialogs have been answered.
        w.Click("mBtnClearKeyInfo");
        EXPECT_FALSE(s.failed()) << s.error();
    }
    // One PIN entry for each damaged container, so two here; a PIN remembered after the first
    // would give 1.
    EXPECT_EQ(pinDialogs, 2);
    EXPECT_EQ(MessageText(), Text("STR_ID_C_DEL_CORKEY", w->lang()) + " " + Text("STR_ID_SUCCESS", w->lang()));
    // The deletion event comes back through the ring and the key is loaded again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->pendingLoads() == 0 && w->tokenList() && !w->tokenList()->empty() &&
                                             w->tokenList()->front().certs.size() == 1; },
                                20000));
    // Both damaged entries are gone from the reloaded list, and the clear button, enabled earlier,
    // goes off with them.
    EXPECT_EQ(w->tokenList()->front().needClear, 0);
    EXPECT_FALSE(w.Enabled("mBtnClearKeyInfo"));
    // The intact certificate has to survive the clearing, as seen from outside the window's own
    // process.
    ExpectCertificatesSeenByAnotherProcess(key.slot(), 1);
}

}  // namespace
