// The button confirmations and the other dialogs of the entry points, answered by scripted callbacks.
#include <QElapsedTimer>

#include "ConfirmSignatureInfoController.h"
#include "MessageController.h"
#include "PadFixture.h"
#include "platform/ui/NotificationCenter.h"
#include "pinpad/PinpadApi.h"

using ulvex::ui::driver::Script;

namespace {

// The callbacks are plain function pointers without a user argument, so they share this one global
// record with the tests: a test fills answers beforehand and reads the rest afterwards.
struct Polls {
    std::vector<uint32_t> answers;  // in turn; the last one repeats
    size_t count = 0;
    uint32_t socket = 0;
    bool questionOk = true;
    // Signature pass-through values as the callback saw them.
    uint8_t fpk = 0;
    int8_t utf8 = 0;
    unsigned char* insRecv = nullptr;
    uint32_t insRecvLen = 0;
    unsigned char* fontMap = nullptr;
    uint32_t fontMapLen = 0;
    uint32_t answer() {
        // With answers {wait, 0} the first call gives wait, the second 0, and later calls 0 again.
        // answers must not be empty, because size() - 1 would wrap round and index far outside the
        // vector.
        size_t i = count < answers.size() ? count : answers.size() - 1;
        count++;
        return answers[i];
    }
} g;

// A question is 128 bytes, a 1 followed by zeros. questionOk is only ever lowered here, so one bad
// poll marks the whole run. The byte written at the end would fail the next check if the buffer
// were reused as it is.
void checkQuestion(unsigned char* question, uint32_t length) {
    if (length != 128 || question[0] != 1) g.questionOk = false;
    for (uint32_t i = 1; i < length; i++)
        if (question[i] != 0) g.questionOk = false;
    question[5] = 0x55;  // the next poll gets a fresh buffer
}

uint32_t plainCb(uint32_t socket, unsigned char* question, uint32_t length) {
    g.socket = socket;
    checkQuestion(question, length);
    return g.answer();
}

uint32_t signCb(uint32_t socket, unsigned char* question, uint32_t length, uint8_t fpk, int8_t utf8,
                unsigned char* insRecv, uint32_t* insRecvLen, unsigned char* fontMap, uint32_t fontMapLen) {
    g.socket = socket;
    checkQuestion(question, length);
    g.fpk = fpk;
    g.utf8 = utf8;
    g.insRecv = insRecv;
    // The length comes by pointer, so its value is taken during the call and the pointer is not
    // kept.
    g.insRecvLen = *insRecvLen;
    g.fontMap = fontMap;
    g.fontMapLen = fontMapLen;
    return g.answer();
}

class ConfirmFlowTest : public PadTest {
protected:
    // The record is replaced for each test because it is global. The short poll intervals keep the
    // dialogs quick; tests that need another pace override the setting before they call confirm.
    void SetUp() override {
        PadTest::SetUp();
        g = Polls{};
        setSetting("PINPAD_CONFIRM_POLL_MS", "40");
        setSetting("PINPAD_SIGN_POLL_MS", "20");
    }
    // The entry point does not return until the dialog ends, so the script must be started first.
    // Socket 77 is the number the callbacks are expected to receive.
    uint32_t confirm(void* fn, tagPADPARAM& p, uint32_t type, Script* script = nullptr) {
        if (script) script->start();
        uint32_t r = Pinpad_CreateKeyEx(77, fn, nullptr, &p, type);
        if (script) EXPECT_SCRIPT_OK(*script);
        return r;
    }
};

}  // namespace

TEST_F(ConfirmFlowTest, PlainPollsUntilTheKeyAnswers) {
    // Three wait answers keep the dialog open and the 0 ends it, which makes four polls.
    g.answers = {0xA0112002, 0xA0112002, 0xA0112002, 0};
    tagPADPARAM p = block(4);
    EXPECT_EQ(confirm((void*)plainCb, p, 999), 0u);
    EXPECT_EQ(g.count, 4u);
    EXPECT_EQ(g.socket, 77u);
    EXPECT_TRUE(g.questionOk);
}

TEST_F(ConfirmFlowTest, AnswersPassThroughUnchanged) {
    // An answer other than the wait code ends the dialog and becomes the result, even an unknown
    // one such as 0x12345678. Types 201 and 299 are the two ends of the signature range.
    for (uint32_t answer : {0xA0120008u, 0xE011F001u, 0xE011F002u, 0x12345678u}) {
        for (uint32_t type : {999u, 201u, 299u}) {
            g = Polls{};
            g.answers = {0xA0112002, answer};
            tagPADPARAM p = block(4);
            EXPECT_EQ(confirm(type == 999 ? (void*)plainCb : (void*)signCb, p, type), answer) << type;
            EXPECT_EQ(g.count, 2u);
        }
    }
}

// The 5000 ms interval gives the script time to close the window before a poll happens, so the
// result is still the initial 0xFFFFFFFF. In the second half two polls have answered, and their
// wait code is returned.
TEST_F(ConfirmFlowTest, ClosedWindowGivesTheLastAnswer) {
    // Closed before the first poll: no answer at all.
    setSetting("PINPAD_CONFIRM_POLL_MS", "5000");
    g.answers = {0xA0112002};
    tagPADPARAM p = block(4);
    Script early;
    early.dialog("Confirm").then([](QWidget* w) { w->close(); });
    EXPECT_EQ(confirm((void*)plainCb, p, 999, &early), 0xFFFFFFFFu);
    EXPECT_EQ(g.count, 0u);

    // Closed after polls that only said "wait".
    setSetting("PINPAD_CONFIRM_POLL_MS", "20");
    Script later;
    later.dialog("Confirm").waitUntil([] { return g.count >= 2; }).then([](QWidget* w) { w->close(); });
    EXPECT_EQ(confirm((void*)plainCb, p, 999, &later), 0xA0112002u);
}

TEST_F(ConfirmFlowTest, OwnTimeOutOnlyOnOldSystems) {
    setSetting("PINPAD_CONFIRM_TIMEOUT_MS", "300");
    setSetting("PINPAD_SIGN_TIMEOUT_MS", "200");
    g.answers = {0xA0112002};
    tagPADPARAM p = block(4);
    p.timeoutFlag = 1;
    setSetting("SYSTEM_VERSION", "10.7.5");
    // The callback only ever says wait, so 0xE011F002 must come from the dialog's own time-out.
    EXPECT_EQ(confirm((void*)plainCb, p, 999), 0xE011F002u);
    EXPECT_EQ(confirm((void*)signCb, p, 204), 0xE011F002u);

    // On a later system the dialog waits past its time-out for the key.
    setSetting("SYSTEM_VERSION", "10.8");
    g = Polls{};
    g.answers = {0xA0112002};
    Script s;
    // At one poll per 40 ms, 15 polls make 600 ms, twice the 300 ms time-out. The dialog is still
    // open then, and the script changes the answer to 0 to let it finish.
    s.dialog("Confirm").waitUntil([] { return g.count * 40 >= 600; }).then([](QWidget*) { g.answers = {0}; });
    EXPECT_EQ(confirm((void*)plainCb, p, 999, &s), 0u);
}

TEST_F(ConfirmFlowTest, SignatureShowsTheDocumentRowsAndPassesValuesThrough) {
    // Two of the three elements carry DisplayOnScreen, once in upper and once in lower case, and
    // both spellings must count. The middle one has no such attribute and must not appear.
    const std::string doc = "<?xml version=\"1.0\"?><SignInfo>"
                            "<A DisplayOnScreen=\"TRUE\" name=\"Amount\" value=\"12.50\"/>"
                            "<B name=\"Hidden\" value=\"x\"/>"
                            "<C DisplayOnScreen=\"true\" name=\"Payee\" value=\"Bob\"/></SignInfo>";
    char highlight[] = "Amount";
    _S_QELB_PINPADDATA data{};
    data.encoding = 1;
    data.document = reinterpret_cast<unsigned char*>(const_cast<char*>(doc.data()));
    data.docLength = static_cast<uint32_t>(doc.size());
    data.highlightFlag = 1;
    data.highlightText = highlight;
    unsigned char recv[64], font[16];
    tagPADPARAM p = block(204);
    p.signInfo = &data;
    p.insRecv = recv;
    p.insRecvLength = 64;
    p.fontMap = font;
    p.fontMapLength = 16;
    p.fpkVer = 9;
    p.isUtf8 = 1;
    // The leading wait answer keeps the dialog open beyond its first poll, so the script has time
    // to read the rows.
    g.answers = {0xA0112002, 0};
    std::vector<std::string> shown;
    bool bold = false;
    Script s;
    s.dialog("ConfirmSignatureInfo").then([&](QWidget* w) {
        auto* dialog = static_cast<ConfirmSignatureInfoController*>(w);
        for (int row = 0; row < dialog->numberOfRows(); row++)
            shown.push_back(dialog->objectValue("name", row).toStdString() + "=" +
                            dialog->objectValue("value", row).toStdString());
        QFont font;
        // willDisplayCell changes the font it is given. Row 0 is Amount, the name in the highlight
        // text, so it must come out bold.
        dialog->willDisplayCell(font, "name", 0);
        bold = font.bold();
    });
    EXPECT_EQ(confirm((void*)signCb, p, 204, &s), 0u);
    // The dialog adds a colon to the name, which the document itself does not contain.
    EXPECT_EQ(shown, (std::vector<std::string>{"Amount:=12.50", "Payee:=Bob"}));
    EXPECT_TRUE(bold);
    EXPECT_EQ(g.fpk, 9);
    EXPECT_EQ(g.utf8, 1);
    // Comparing addresses shows that the callback got the caller's own buffer and not a copy.
    EXPECT_EQ(g.insRecv, recv);
    EXPECT_EQ(g.insRecvLen, 64u);
    EXPECT_EQ(g.fontMap, font);
    EXPECT_EQ(g.fontMapLen, 16u);
    EXPECT_TRUE(g.questionOk);
}

TEST_F(ConfirmFlowTest, SignatureWithoutDocumentStillPolls) {
    _S_QELB_PINPADDATA empty{};  // as the token library's bank signature passes it
    // A zeroed data block and a null signInfo must behave alike: an empty table, with polling
    // going on as usual.
    for (void* info : {static_cast<void*>(&empty), static_cast<void*>(nullptr)}) {
        g = Polls{};
        g.answers = {0xA0112002, 0xA0112002, 0};
        tagPADPARAM p = block(204);
        p.signInfo = info;
        // Starting at -1 tells a dialog that showed no rows from a script step that never ran.
        int rows = -1;
        Script s;
        s.dialog("ConfirmSignatureInfo").then(
            [&](QWidget* w) { rows = static_cast<ConfirmSignatureInfoController*>(w)->numberOfRows(); });
        EXPECT_EQ(confirm((void*)signCb, p, 204, &s), 0u);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(g.count, 3u);
    }
}

TEST_F(ConfirmFlowTest, MessageBoxResults) {
    struct Case {
        uint8_t showCancel, modal;
        const char* button;  // null: non-modal, nothing to press
        uint32_t result;
    };
    // The confirming button differs with the layout: _done02 without a cancel button, _done01 with
    // one. 0xFFFFFF9C is -100 as a signed number, and the non-modal box returns it as well because
    // nobody has pressed a button yet.
    const Case cases[] = {
        {0, 1, "_done02", 0},
        {1, 1, "_done01", 0},
        {1, 1, "_cancel", 0xFFFFFF9C},
        {0, 0, nullptr, 0xFFFFFF9C},
    };
    for (const auto& c : cases) {
        _ST_MSGBOX box{"Title", "Some text", c.showCancel, c.modal};
        std::string title, text;
        Script s;
        if (c.button) {
            s.dialog("Message").then([&](QWidget* w) {
                title = messageTitle(w);
                text = messageText(w);
            }).click(c.button);
            s.start();
        }
        EXPECT_EQ(Pinpad_ShowDialog(8, &box), c.result);
        if (c.button) {
            EXPECT_SCRIPT_OK(s);
            EXPECT_EQ(title, "Title");
            EXPECT_EQ(text, "Some text");
        } else {
            // The non-modal box is still up after the call returned, with its countdown running.
            // It is closed here so that it does not stay open into the next test.
            EXPECT_TRUE(MessageController::GetInstance()->countdownRunning());
            MessageController::GetInstance()->closeDialog();
        }
    }
}

TEST_F(ConfirmFlowTest, WaitWindowRunsUntilTheWorkerCloses) {
    int object = 0;
    void* seen = nullptr;
    ulvex::ui::ObserverSet observers;
    // Catches the start notification and takes the pointer from its user info, to prove that the
    // object given to Pinpad_ShowDialog reaches the worker side. any_cast throws if the entry
    // holds anything but a void*.
    observers.add("GenKeyStartThread", nullptr, [&](const ulvex::ui::Notification& note) {
        auto it = note.userInfo->find("GenKeyParam");
        if (it != note.userInfo->end()) seen = std::any_cast<void*>(it->second);
    });
    Script s;
    s.dialog("DisplayProcController").then([](QWidget*) {
        // This notification plays the worker's part and closes the window; the blocking call below
        // returns after it.
        ulvex::ui::NotificationCenter::defaultCenter().post("NSDisplayProcClose", nullptr, {});
    });
    s.start();
    EXPECT_EQ(Pinpad_ShowDialog(5, &object), 0u);
    EXPECT_SCRIPT_OK(s);
    EXPECT_EQ(seen, &object);
}

TEST_F(ConfirmFlowTest, DialogsShowTheChosenLanguage) {
    // Index 1 alone would mean English, 1033, but it gives way to the stored preference, so the
    // dialog must report 1028.
    HVRLocalized::SetValue(std::string("1028"), std::string("UlangId"), true);
    int index = 1;
    Pinpad_Param(&index, 0);
    g.answers = {0xA0112002, 0};
    std::string lang;
    Script s;
    s.dialog("Confirm").then([&](QWidget* w) { lang = static_cast<ConfirmDialog*>(w)->langId(); });
    tagPADPARAM p = block(4);
    EXPECT_EQ(confirm((void*)plainCb, p, 999, &s), 0u);
    EXPECT_EQ(lang, "1028");
}
