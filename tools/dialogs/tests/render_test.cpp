// Every dialog in each of the three languages: its texts come from that language, every character
// it shows has a glyph in its font, and its screenshot (build/screenshots) is not blank.
#include <QAbstractItemModel>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QRadioButton>
#include <QTableView>
#include <functional>
#include <memory>

#include "ChangeLabelController.h"
#include "DeleteCertWarningWindowController.h"
#include "OpenWebWindowController.h"
#include "SysInfoWindowController.h"
#include "ToolsDialogTest.h"
#include "ViewCertWindowController.h"
#include "ViewKeyInfoController.h"

using RenderTest = ToolsDialogTest;

// Builds all six dialogs for one language, then puts them through the same checks by way of their
// common base class.
TEST_F(RenderTest, EachDialogShowsItsLanguageDrawablyAndRenders) {
    // Fixed values for the system name and browser version, so that the system-check rows do not
    // depend on the machine running the test.
    setSetting("SYSTEM_NAME", "Debian GNU/Linux 12 (bookworm)");
    setSetting("BROWSER_VERSION", "Chromium 156.0.8078.149");
    for (const char* l : {"2052", "1028", "1033"}) {
        SCOPED_TRACE(l);
        const std::string lang = l;
        // The name serves three times: as the expected object name, as the trace label and as part
        // of the screenshot's name. The title key is looked up in the language of the round.
        struct Shown {
            const char* name;
            std::unique_ptr<UlvexTools::WindowController> dialog;
            const char* titleKey;
        };
        // A new list for each language, so the dialogs of one round are destroyed before the next
        // begins.
        std::vector<Shown> dialogs;
        {
            auto d = std::make_unique<UlvexTools::ViewCertWindowController>();
            // The Chinese sample values stay the same in the English round, so the glyph check
            // covers Chinese characters there too.
            d->initParam(lang, "张三", "测试 CA", "2024-01-01 08:00:00", "2025-01-01 08:00:00", "c=CN,o=银行,cn=张三");
            dialogs.push_back({"ViewCertWindowController", std::move(d), "Certificate_Windows_View_Cert"});
        }
        {
            auto d = std::make_unique<UlvexTools::ChangeLabelController>();
            d->initParam(lang, 1, "我的钥匙");
            dialogs.push_back({"ChangeLabel", std::move(d), "ChangeLabel_Windows_Caption"});
        }
        {
            auto d = std::make_unique<UlvexTools::ViewKeyInfoController>();
            d->initParam(lang, 1, "我的钥匙", "K7M20000000012", "65536 bytes", "6");
            dialogs.push_back({"ViewKeyInfo", std::move(d), "U_Windows_Caption"});
        }
        {
            auto d = std::make_unique<UlvexTools::DeleteCertWarningWindowController>();
            // Only the language is set, without refreshUILanguage, so the texts have to be right
            // after loadWindow alone.
            d->setLang(lang);
            dialogs.push_back({"DeleteCertWarningWindowController", std::move(d), "Certificate_Windows_Delete_Cert"});
        }
        {
            auto d = std::make_unique<UlvexTools::OpenWebWindowController>();
            d->initParam(lang, true);
            dialogs.push_back({"OpenWebWindowController", std::move(d), "Dlg_Quick_Login_Title"});
        }
        {
            auto d = std::make_unique<UlvexTools::SysInfoWindowController>();
            d->initParam(lang, std::string("K7M20000000012"), 6);
            dialogs.push_back({"SysInfoWindowController", std::move(d), "Dlg_SysCheck_Title"});
        }
        for (auto& s : dialogs) {
            SCOPED_TRACE(s.name);
            s.dialog->loadWindow();
            // The loop does not run the dialogs, so they are given the size their contents ask for
            // before being drawn.
            s.dialog->adjustSize();
            EXPECT_EQ(s.dialog->objectName(), s.name);
            EXPECT_EQ(s.dialog->windowTitle(), loc(s.titleKey, l));
            // Every button, caption and group of the dialog carries a text of its language.
            for (QAbstractButton* b : s.dialog->findChildren<QAbstractButton*>())
                if (!b->objectName().isEmpty()) {
                    // Buttons without an object name are skipped because Qt creates some itself,
                    // such as the corner button of a table view, which has no text.
                    EXPECT_FALSE(b->text().isEmpty()) << b->objectName().toStdString();
                }
            for (QGroupBox* g : s.dialog->findChildren<QGroupBox*>()) EXPECT_FALSE(g->title().isEmpty());
            expectDrawable(s.dialog.get(), s.name);
            // The language is part of the name, as in tools-ChangeLabel-2052, so the rounds do not
            // overwrite each other's pictures.
            screenshot(s.dialog.get(), std::string("tools-") + s.name + "-" + lang);
        }
    }
}
