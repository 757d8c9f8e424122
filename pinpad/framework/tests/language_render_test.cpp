// Every dialog in each of the three languages: it shows that language's texts, every character
// it shows has a glyph in its font, and its screenshot (build/screenshots) is not blank.
#include <QFontMetrics>
#include <QPushButton>
#include <functional>
#include <memory>

#include "ChangePinController.h"
#include "ConfirmController.h"
#include "ConfirmSignatureInfoController.h"
#include "DialogTestSupport.h"
#include "DisplayProcController.h"
#include "InitDevController.h"
#include "MessageController.h"
#include "UiFixture.h"
#include "VerifyPinController.h"

using namespace ulvex::ui;
using RenderTest = UiTest;

namespace {

// Returns the same status at each call and leaves the buffer alone, so a dialog that asks it for
// the state goes on waiting for the button.
uint32_t neverAnswers(uint32_t, uint8_t*, uint32_t) { return ULVEX_WAIT_BUTTON; }

}  // namespace

// Each dialog lives in its own block, so it is destroyed before the next one is built. Apart from
// the shared message box, nothing is carried from one language to the next.
TEST_F(RenderTest, EachDialogShowsItsLanguageDrawablyAndRenders) {
    for (int lcid : {2052, 1028, 1033}) {
        const std::string lang = std::to_string(lcid);
        // Points into lang, which therefore has to stay alive and unchanged for the whole pass of
        // the loop.
        const char* l = lang.c_str();
        SCOPED_TRACE(lang);
        // Adds the language number to the dialog's name, for example "VerifyPin-1033", which keeps
        // the pictures of the three languages apart.
        auto name = [&](const char* dialog) { return std::string(dialog) + "-" + lang; };
        {
            VerifyPinController d;
            d.initParam(lcid, 1, 20, 6, false, "");
            // The texts are read straight after initParam(), with no modal run, so initParam() has
            // to set them itself.
            EXPECT_EQ(d.windowTitle(), loc("PAD_USE_TYPE_CHECKPIN", l));
            EXPECT_EQ(child<QLabel>(&d, "_pinProperty")->text(), loc("PAD_USE_TYPE_INPUTPIN", l));
            EXPECT_EQ(child<QPushButton>(&d, "_cancel")->text(), loc("Cancel", l));
            expectDrawable(&d, name("VerifyPin"));
            screenshot(&d, name("VerifyPin"));
            d.ShowKeyBoard();
            // The back key is the last of the 73 keys, so its index is 72.
            EXPECT_EQ(PinKeyboard::keyTitle(d.btnBuffer()[72]), loc("PAD_BACK", l));
            // The dialog is checked a second time because the open keyboard adds key titles that
            // the first check could not see.
            expectDrawable(&d, name("VerifyPin-keyboard"));
            screenshot(&d, name("VerifyPin-keyboard"));
        }
        {
            ChangePinController d;
            d.initParam(lcid, 1, 20, 6, "");
            EXPECT_EQ(d.windowTitle(), loc("PAD_USE_TYPE_CHANGEPIN", l));
            EXPECT_EQ(child<QLabel>(&d, "_info")->text(), loc("PAD_INPUT_PIN_TIPS", l));
            expectDrawable(&d, name("ChangePin"));
            screenshot(&d, name("ChangePin"));
        }
        {
            InitDevController d;
            d.initParam(lcid, false, 1, 20, 6, false);
            EXPECT_EQ(child<QLabel>(&d, "_repeatPinProperty")->text(), loc("PAD_INPUT_NEW_PIN2", l));
            expectDrawable(&d, name("InitDev"));
            screenshot(&d, name("InitDev"));
        }
        {
            ConfirmController d;
            // The callback returns the same ULVEX_WAIT_BUTTON that is passed here as a value, so
            // asking it brings no change of state.
            d.initParam(lcid, neverAnswers, 1, 1, 4, false, 1, ULVEX_WAIT_BUTTON, false, 5);
            EXPECT_EQ(child<QLabel>(&d, "_info02")->text(), loc("PAD_DEV_LOGIN", l));
            expectDrawable(&d, name("Confirm"));
            screenshot(&d, name("Confirm"));
        }
        {
            ConfirmSignatureInfoController d;
            // Labels come from the language tables, and so does the second row's value, which
            // brings those texts into the glyph check as well; only the serial number is the same
            // in each language.
            std::vector<CSPInfo> rows = {{true, loc("U_Windows_Serial_Number", l), "ULVX0001"},
                                         {false, loc("STR_ID_CLIST_OWNER", l), loc("STR_ID_A_CORP", l)}};
            // No callback is given, and both null pointers near the end come with a length of 0:
            // the dialog has to build and draw from the rows alone.
            d.initParam(lcid, nullptr, 1, 1, 1, ULVEX_WAIT_BUTTON, rows, false, 0, 0, nullptr, 0, nullptr, 0);
            EXPECT_EQ(d.windowTitle(), loc("PAD_DISPLAY_SIGN_CAPTION", l));
            expectDrawable(&d, name("ConfirmSignatureInfo"));
            screenshot(&d, name("ConfirmSignatureInfo"));
        }
        {
            // This box is one shared object and not a local, so it keeps its state between
            // languages. Each pass sets it up again and closes it at the end.
            MessageController* d = MessageController::GetInstance();
            // The UTF-8 buffers are temporaries that live until this call ends, so the pointers
            // are good only during initParam().
            d->initParam(lcid, loc("STR_ID_FAIL", l).toUtf8().constData(), loc("PinBlocked", l).toUtf8().constData(), true);
            d->runNoModalDialog();
            EXPECT_EQ(child<QPushButton>(d, "_cancel")->text(), loc("Cancel", l));
            expectDrawable(d, name("Message"));
            screenshot(d, name("Message"));
            d->closeDialog();
        }
        {
            DisplayProcController d;
            d.initParam(lcid, loc("GenKeyWaiting", l).toUtf8().constData(), 0);
            // Six dots are the longest state of the waiting text. Setting it by hand puts that
            // state into the check and the picture without running the window's timer.
            child<QLabel>(&d, "_info")->setText(loc("GenKeyWaiting", l) + "......");
            expectDrawable(&d, name("DisplayProcController"));
            screenshot(&d, name("DisplayProcController"));
        }
    }
}
