// The four PIN flows on the real dialogs, answered by the test driver, with scripted callbacks.
#include <dlfcn.h>

#include <deque>
#include <filesystem>

#include "PadFixture.h"
#include "MessageController.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/Alert.h"
#include "platform/ui/NotificationCenter.h"
#include "pinpad/PinpadApi.h"

using ulvex::ui::Alert;
using ulvex::ui::driver::Script;

namespace {

// What the scripted callbacks were given, and what they answer in turn (0 once the list is used up).
struct Calls {
    // Taken from the front, one for each callback call. A test lists only the answers it needs,
    // because an empty list answers 0, which ends a flow as success.
    std::deque<uint32_t> answers;
    // Copies of the PIN bytes, taken during the callback because the flow wipes its block
    // afterwards.
    std::vector<std::string> pins, newPins;
    std::vector<uint32_t> slotIds, users;
    // A plain struct copy, so a pointer in it is copied but not what it points to. initCb
    // therefore saves the key, label and PIN bytes separately while the call is still running.
    _S_DEV_INITINFO info{};
    std::vector<unsigned char> adminKey;
    std::string label;
    uint32_t next() {
        if (answers.empty()) return 0;
        uint32_t a = answers.front();
        answers.pop_front();
        return a;
    }
} g;

// Builds the string from the given length, not from a terminator, so a wrong length shows up in
// the recorded PIN.
uint32_t verifyCb(uint32_t slot, uint32_t user, unsigned char* pin, uint32_t length) {
    g.slotIds.push_back(slot);
    g.users.push_back(user);
    g.pins.emplace_back(reinterpret_cast<char*>(pin), length);
    return g.next();
}

// Serves both the change and the set flow. The old PIN goes to pins and the new one to newPins, at
// the same index for the same call.
uint32_t setCb(uint32_t slot, uint32_t user, unsigned char* oldPin, uint32_t oldLength, unsigned char* newPin,
               uint32_t newLength) {
    g.slotIds.push_back(slot);
    g.users.push_back(user);
    g.pins.emplace_back(reinterpret_cast<char*>(oldPin), oldLength);
    g.newPins.emplace_back(reinterpret_cast<char*>(newPin), newLength);
    return g.next();
}

// This callback gets no user type, so g.users stays empty in the initialise tests. The new PIN
// comes in the data field of the block and is recorded in newPins like that of setCb.
uint32_t initCb(uint32_t slot, _S_DEV_INITINFO* info) {
    g.slotIds.push_back(slot);
    g.info = *info;
    g.adminKey.assign(info->adminKey, info->adminKey + info->adminKeyLength);
    g.newPins.emplace_back(reinterpret_cast<char*>(info->data), info->dataLength);
    g.label = info->label ? info->label : "";
    return g.next();
}

// Eight bytes with no run, no repetition and no entry of the common-PIN list, so the strength
// rules give 1 and the dialogs accept it.
const char kNewPin[] = "Kq7mZ2px";

// A field of a packed record by value (a reference to it may be misaligned).
template <typename T>
T copy(T value) {
    return value;
}

// Each test queues the user's steps on a Script, sets the callback answers in g, and then calls
// run, which drives the whole flow. Results are read from g and the block afterwards.
class PinFlowTest : public PadTest {
protected:
    void SetUp() override {
        PadTest::SetUp();
        // g is shared by all tests here, so records and unused answers of one test would otherwise
        // reach the next.
        g = Calls{};
    }
    void TearDown() override {
        // A message can still be on screen after the flow has returned, as at the end of
        // InitialiseShowsTriesWhileAskingAgain, so it is closed before the base fixture goes down.
        MessageController::GetInstance()->closeDialog();
        PadTest::TearDown();
    }
    // The script has to start first, because Pinpad_Indicator returns only when the flow is over.
    // The cast to void* drops the callback's signature, so fn must suit the type in p: verifyCb
    // for verify, setCb for change and set, initCb for initialise.
    uint32_t run(void* fn, tagPADPARAM& p, Script& script) {
        script.start();
        uint32_t r = Pinpad_Indicator(nullptr, fn, nullptr, &p);
        EXPECT_SCRIPT_OK(script);
        return r;
    }
    // Script steps: the verify dialog answered with pin.
    static void typeVerify(Script& s, const char* pin) { s.dialog("VerifyPin").type("_pinValue", pin).click("_done"); }
    // The default dialog name also fits the set flow and the first-PIN step of the verify flow,
    // which ask for the new PIN in the same dialog.
    static void typeNew(Script& s, const char* dialog = "InitDev") {
        s.dialog(dialog).type("_newPinValue", kNewPin).type("_repeatPinValue", kNewPin).click("_done");
    }
    static void typeChange(Script& s, const char* oldPin) {
        s.dialog("ChangePin").type("_oldPinValue", oldPin).type("_newPinValue", kNewPin)
            .type("_repeatPinValue", kNewPin).click("_done");
    }
    // The alert the next PIN dialog opens with: its text, and whether the block was wiped by then.
    static void readAlert(Script& s, std::string* text, bool* wiped, const tagPADPARAM* p) {
        // The step runs later, inside run, and holds copies of the pointers, so text, wiped and p
        // must outlive that call. The block is checked while the alert is open, before another PIN
        // can be typed into it.
        s.dialog("alert").then([=](QWidget* w) {
            *text = static_cast<Alert*>(w)->informativeText().toStdString();
            *wiped = pinBytesZero(*p);
        }).click("alertButton1000");
    }
    // Like readAlert, this writes through its pointers only when the step runs, so the strings are
    // empty until run has returned.
    static void readMessage(Script& s, std::string* title, std::string* text) {
        s.dialog("Message").then([=](QWidget* w) {
            *title = messageTitle(w);
            *text = messageText(w);
        }).click("_done02");
    }
};

}  // namespace

TEST_F(PinFlowTest, VerifyHandsTheTypedPinToTheCallback) {
    tagPADPARAM p = block(PAD_TYPE_VERIFYPIN);
    Script s;
    typeVerify(s, "123456");
    EXPECT_EQ(run((void*)verifyCb, p, s), 0u);
    ASSERT_EQ(g.pins.size(), 1u);
    EXPECT_EQ(g.pins[0], "123456");
    EXPECT_EQ(g.slotIds[0], 3u);
    EXPECT_EQ(g.users[0], 2u);
    EXPECT_TRUE(pinBytesZero(p));
    EXPECT_EQ(p.pinLength, 6);  // the length bytes keep their values
}

TEST_F(PinFlowTest, VerifyAsksAgainWithTheTriesLeft) {
    tagPADPARAM p = block(PAD_TYPE_VERIFYPIN);
    // The low digit of the first answer is the number of tries left: 0xE0E063C3 gives 3, so the
    // alert must show triesText(3). The 0 then accepts the second PIN.
    g.answers = {0xE0E063C3, 0};
    std::string alertText;
    bool wiped = false;
    Script s;
    typeVerify(s, "111111");
    readAlert(s, &alertText, &wiped, &p);
    typeVerify(s, "222222");
    EXPECT_EQ(run((void*)verifyCb, p, s), 0u);
    EXPECT_EQ(alertText, triesText(3));
    EXPECT_TRUE(wiped);
    EXPECT_EQ(g.pins, (std::vector<std::string>{"111111", "222222"}));
    EXPECT_TRUE(pinBytesZero(p));
}

// None of these answers leads to a second PIN dialog. Only 0xE0E06983 is translated, to
// 0xE0110010, and shown as a message; the others come back unchanged.
TEST_F(PinFlowTest, VerifyEndsOnOtherAnswers) {
    struct Case {
        uint32_t answer, result;
        bool blockedMessage;
    };
    const Case cases[] = {
        {0xE0E063C0, 0xE0E063C0, false},  // no tries left: returned as it is, no further dialog
        {0xE0E06983, 0xE0110010, true},
        {0xE011000F, 0xE011000F, false},
        {0xE0110001, 0xE0110001, false},
    };
    for (const auto& c : cases) {
        // SetUp runs once for the test and not for each case, so the records are cleared here to
        // keep the count of one callback call valid.
        g = Calls{};
        g.answers = {c.answer};
        tagPADPARAM p = block(PAD_TYPE_VERIFYPIN);
        std::string title, text;
        Script s;
        typeVerify(s, "123456");
        if (c.blockedMessage) readMessage(s, &title, &text);
        EXPECT_EQ(run((void*)verifyCb, p, s), c.result) << std::hex << c.answer;
        EXPECT_EQ(g.pins.size(), 1u);
        EXPECT_TRUE(pinBytesZero(p));
        if (c.blockedMessage) {
            EXPECT_EQ(title, loc("STR_ID_VERIFYPIN"));
            EXPECT_EQ(text, loc("PinBlocked"));
        }
    }
}

// With triesLeft at 0 the flow stops before asking, so the only step queued is the message. The
// result is the same 0xE0110010 that a blocked answer from the callback gives.
TEST_F(PinFlowTest, VerifyWithNoTriesLeftShowsBlockedWithoutDialog) {
    tagPADPARAM p = block(PAD_TYPE_VERIFYPIN);
    p.triesLeft = 0;
    std::string title, text;
    Script s;
    readMessage(s, &title, &text);
    EXPECT_EQ(run((void*)verifyCb, p, s), 0xE0110010u);
    EXPECT_TRUE(g.pins.empty());
    EXPECT_EQ(title, loc("STR_ID_VERIFYPIN"));
    EXPECT_EQ(text, loc("PinBlocked"));
}

TEST_F(PinFlowTest, VerifyDialogEndings) {
    setSetting("SYSTEM_VERSION", "10.7.5");
    // Keeps the time-out case short. That case sets timeoutFlag and queues no click, so the dialog
    // has to close by itself.
    setSetting("PINPAD_PIN_TIMEOUT_MS", "300");
    struct Case {
        const char* what;
        uint8_t timeoutFlag;
        std::function<void(Script&)> steps;
        uint32_t result;
    };
    const Case cases[] = {
        {"cancel", 0, [](Script& s) { s.dialog("VerifyPin").click("_cancel"); }, 0xFFFFFF9C},
        {"key removed", 0,
         [](Script& s) {
             // Posts the removal from inside the open dialog. The 3 is the slot the block names,
             // the same one the callback is given in the other tests.
             s.dialog("VerifyPin").then([](QWidget*) {
                 ulvex::ui::NotificationCenter::defaultCenter().post(
                     "kDeviceRemoveWindowClose", nullptr, ulvex::ui::UserInfo{{"ULVEX_SOLTID", 3u}});
             });
         },
         0x8010002E},
        {"own time-out", 1, [](Script& s) { s.dialog("VerifyPin"); }, 0xE011000F},
    };
    for (const auto& c : cases) {
        g = Calls{};
        tagPADPARAM p = block(PAD_TYPE_VERIFYPIN);
        p.timeoutFlag = c.timeoutFlag;
        Script s;
        c.steps(s);
        EXPECT_EQ(run((void*)verifyCb, p, s), c.result) << c.what;
        // However the dialog ends without a PIN, the callback must not be called.
        EXPECT_TRUE(g.pins.empty()) << c.what;
    }
}

TEST_F(PinFlowTest, VerifySetsAFirstPinThroughTheTokenLibrary) {
    // The stand-in token library, installed where the flow loads it; held open here so that its
    // record outlives the flow's own load.
    const std::string path = ulvex::paths::installDir() + "/libJ6Token_VARNO.so";
    std::filesystem::create_directories(ulvex::paths::installDir());
    std::filesystem::copy_file(TEST_TOKEN_LIBRARY, path, std::filesystem::copy_options::overwrite_existing);
    void* token = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(token, nullptr) << dlerror();
    // The flow's own load of the same file gets this loaded instance, so an answer set here is the
    // one the flow receives, and the arguments it passes can be read back.
    auto answer = reinterpret_cast<void (*)(uint32_t)>(dlsym(token, "TestToken_Answer"));
    auto last = reinterpret_cast<const char* (*)(int)>(dlsym(token, "TestToken_Last"));
    ASSERT_TRUE(answer && last);

    // The flow passes this value to the token library as the old PIN, which last(0) checks below;
    // the user types only the new one.
    setSetting("PINPAD_DEFAULT_PIN", "47152936");
    tagPADPARAM p = block(PAD_TYPE_VERIFYPIN);
    p.pinNotSet = 1;
    // Two sources of answers are at work: answer() scripts the token library, which sets the PIN,
    // and g.answers scripts the callback, which verifies it. Here the PIN is set, the first
    // verification fails with 2 tries left and the second succeeds.
    g.answers = {0xE0E063C2, 0};
    answer(0);
    std::string alertText;
    bool wiped = false;
    Script s;
    typeNew(s);
    typeVerify(s, "999999");
    readAlert(s, &alertText, &wiped, &p);
    typeVerify(s, kNewPin);  // after a wrong entry the PIN dialog comes again, not the set dialog
    EXPECT_EQ(run((void*)verifyCb, p, s), 0u);
    EXPECT_STREQ(last(0), "47152936");
    EXPECT_STREQ(last(1), kNewPin);
    EXPECT_STREQ(last(2), "3 2");  // slot and user type
    EXPECT_EQ(g.pins, (std::vector<std::string>{"999999", kNewPin}));
    EXPECT_TRUE(pinBytesZero(p));

    // A refusal of the token library ends the flow before the PIN dialog.
    g = Calls{};
    answer(0xE0110005);
    p = block(PAD_TYPE_VERIFYPIN);
    p.pinNotSet = 1;
    Script refused;
    typeNew(refused);
    EXPECT_EQ(run((void*)verifyCb, p, refused), 0xE0110005u);
    EXPECT_TRUE(g.pins.empty());
    EXPECT_TRUE(pinBytesZero(p));
    // Closed before the file is removed, since the loader could otherwise still satisfy the flow's
    // load from the copy in memory.
    dlclose(token);

    // Without the token library nothing is called and the block is wiped.
    std::filesystem::remove(path);
    p = block(PAD_TYPE_VERIFYPIN);
    p.pinNotSet = 1;
    Script missing;
    typeNew(missing);
    EXPECT_EQ(run((void*)verifyCb, p, missing), 0xE011FFFFu);
    EXPECT_TRUE(g.pins.empty());
    EXPECT_TRUE(pinBytesZero(p));
}

// The first answer leaves 2 tries and brings the change dialog back; the second is the blocked
// code. Both PINs are typed anew on the retry, so each list ends with two entries.
TEST_F(PinFlowTest, ChangeRetriesThenReportsBlockedUnderTheVerifyTitle) {
    tagPADPARAM p = block(PAD_TYPE_CHANGEPIN);
    g.answers = {0xE0E063C2, 0xE0E06983};
    std::string alertText, title, text;
    bool wiped = false;
    Script s;
    typeChange(s, "123456");
    readAlert(s, &alertText, &wiped, &p);
    typeChange(s, "654321");
    readMessage(s, &title, &text);
    EXPECT_EQ(run((void*)setCb, p, s), 0xE0110010u);
    EXPECT_EQ(alertText, triesText(2));
    EXPECT_TRUE(wiped);
    EXPECT_EQ(g.pins, (std::vector<std::string>{"123456", "654321"}));
    EXPECT_EQ(g.newPins, (std::vector<std::string>{kNewPin, kNewPin}));
    EXPECT_EQ(title, loc("STR_ID_VERIFYPIN"));
    EXPECT_EQ(text, loc("PinBlocked"));
    EXPECT_TRUE(pinBytesZero(p));
}

// Three endings in turn: no tries at the start, key removed during the dialog, and a last try used
// up by the callback.
TEST_F(PinFlowTest, ChangeEndings) {
    tagPADPARAM p = block(PAD_TYPE_CHANGEPIN);
    p.triesLeft = 0;
    std::string title, text;
    Script blocked;
    readMessage(blocked, &title, &text);
    EXPECT_EQ(run((void*)setCb, p, blocked), 0xE0110010u);
    // Blocked at the start is shown under the change title, whereas blocked by the callback's
    // answer is shown under the verify title.
    EXPECT_EQ(title, loc("STR_ID_CHANGEPIN"));
    EXPECT_TRUE(g.pins.empty());

    p = block(PAD_TYPE_CHANGEPIN);
    Script removed;
    removed.dialog("ChangePin").then([](QWidget*) {
        ulvex::ui::NotificationCenter::defaultCenter().post("kDeviceRemoveWindowClose", nullptr,
                                                            ulvex::ui::UserInfo{{"ULVEX_SOLTID", 3u}});
    });
    EXPECT_EQ(run((void*)setCb, p, removed), 0xFFFFFF9Cu);  // removal counts as a cancel here

    g = Calls{};
    // The digit 0 means no tries are left, so the code is returned unchanged and the dialog does
    // not open again.
    g.answers = {0xE0E063C0};
    p = block(PAD_TYPE_CHANGEPIN);
    Script last;
    typeChange(last, "123456");
    EXPECT_EQ(run((void*)setCb, p, last), 0xE0E063C0u);
    EXPECT_EQ(g.pins.size(), 1u);
}

TEST_F(PinFlowTest, InitialiseBuildsTheInitBlock) {
    // The 32 hex digits make 16 bytes, which is the key length checked below; the first and last
    // byte show that the order is kept.
    setSetting("TOKEN_ADMIN_KEY", "00112233445566778899aabbccddeeff");
    tagPADPARAM p = block(PAD_TYPE_INITDEV);
    Script s;
    typeNew(s);
    EXPECT_EQ(run((void*)initCb, p, s), 0u);
    const auto& info = g.info;
    EXPECT_EQ(copy(info.size), 72u);
    EXPECT_EQ(copy(info.field4), 16u);
    EXPECT_EQ(copy(info.adminKeyLength), 16u);
    EXPECT_EQ(g.adminKey, ulvex::settings::getBytes("TOKEN_ADMIN_KEY"));
    EXPECT_EQ(g.adminKey[0], 0x00);
    EXPECT_EQ(g.adminKey[15], 0xFF);
    EXPECT_EQ(copy(info.field20), 6u);
    EXPECT_EQ(g.newPins, (std::vector<std::string>{kNewPin}));
    // The length stays 0 although a label is given, so the label's text is known only by its
    // terminating zero.
    EXPECT_EQ(copy(info.labelLength), 0u);
    EXPECT_EQ(g.label, "VARNO");
    EXPECT_EQ(copy(info.flags), 0u);
    EXPECT_EQ(copy(info.secondKey), nullptr);
    EXPECT_EQ(copy(info.field60), 0u);
    const unsigned char zero[8] = {};
    EXPECT_EQ(std::memcmp(info.matrixKey, zero, sizeof zero), 0);
    EXPECT_EQ(g.slotIds[0], 3u);
    EXPECT_TRUE(pinBytesZero(p));
}

TEST_F(PinFlowTest, InitialiseShowsTriesWhileAskingAgain) {
    tagPADPARAM p = block(PAD_TYPE_INITDEV);
    g.answers = {0xE0E063C2, 0xE0E063C0};
    std::string firstTitle, firstText;
    bool wiped = false;
    Script s;
    typeNew(s);
    // The message counts down beside the dialog, which opens again at once.
    s.dialog("InitDev").then([&](QWidget*) {
        // The message is looked up from within the dialog's step because both windows are open at
        // the same time. If it is not there, the strings stay empty and the title check below
        // fails.
        QWidget* box = ulvex::ui::driver::shownWindow("Message");
        if (box) firstTitle = messageTitle(box), firstText = messageText(box);
        wiped = pinBytesZero(p);
    });
    // No dialog call here: these steps go on in the dialog that the step above has just waited
    // for.
    s.type("_newPinValue", kNewPin).type("_repeatPinValue", kNewPin).click("_done");
    EXPECT_EQ(run((void*)initCb, p, s), 0xE0E063C0u);
    EXPECT_EQ(firstTitle, loc("PAD_USE_TYPE_INITDEV"));
    // rfind from position 0 finds a match only at the start, so this tests a prefix and leaves the
    // countdown text after it free.
    EXPECT_EQ(firstText.rfind(triesText(2), 0), 0u) << firstText;
    EXPECT_TRUE(wiped);
    EXPECT_EQ(g.newPins.size(), 2u);
    // The code for no tries left is returned unchanged as in the verify flow, but here the blocked
    // message is shown too and stays open after the return.
    QWidget* box = ulvex::ui::driver::shownWindow("Message");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(messageText(box).rfind(loc("PinBlocked"), 0), 0u);
}

TEST_F(PinFlowTest, InitialiseDialogEndings) {
    setSetting("SYSTEM_VERSION", "10.7.5");
    setSetting("PINPAD_PIN_TIMEOUT_MS", "300");
    tagPADPARAM p = block(PAD_TYPE_INITDEV);
    Script cancel;
    cancel.dialog("InitDev").click("_cancel");
    // The cancel code is -100 read as a signed 32-bit number.
    EXPECT_EQ(run((void*)initCb, p, cancel), 0xFFFFFF9Cu);
    p.timeoutFlag = 1;
    Script wait;
    wait.dialog("InitDev");
    EXPECT_EQ(run((void*)initCb, p, wait), 0xE011000Fu);
    EXPECT_TRUE(g.newPins.empty());
}

TEST_F(PinFlowTest, SetPinGivesTheFactoryPinAsOldPin) {
    setSetting("PINPAD_DEFAULT_PIN", "13572468");
    tagPADPARAM p = block(PAD_TYPE_SETPIN);
    Script s;
    typeNew(s);
    EXPECT_EQ(run((void*)setCb, p, s), 0u);
    // The set dialog asks only for the new PIN, so the old one handed to the callback can come
    // only from the setting.
    EXPECT_EQ(g.pins, (std::vector<std::string>{"13572468"}));
    EXPECT_EQ(g.newPins, (std::vector<std::string>{kNewPin}));
    EXPECT_TRUE(pinBytesZero(p));

    // Its own time-out counts as a cancel.
    setSetting("SYSTEM_VERSION", "10.7.5");
    setSetting("PINPAD_PIN_TIMEOUT_MS", "300");
    p = block(PAD_TYPE_SETPIN);
    p.timeoutFlag = 1;
    Script wait;
    wait.dialog("InitDev");
    // Unlike here, verify and initialise report their own time-out as 0xE011000F.
    EXPECT_EQ(run((void*)setCb, p, wait), 0xFFFFFF9Cu);
}
