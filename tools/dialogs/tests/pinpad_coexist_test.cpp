// The tools app's widgets beside the PIN pad's in one process: the PIN pad library, loaded as the
// app loads it, still refuses a PIN that is not printable ASCII (its formatter, window and text
// field keep their own behaviour although the app has classes of the same names), while the
// app's label field takes Chinese. The PIN dialog speaks the key's language, its index mapped to
// an LCID.
#include <dlfcn.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstring>

#include "ChangeLabelController.h"
#include "ToolsDialogTest.h"
#include "pinpad/LanguageIndex.h"
#include "pinpad/PadParam.h"
#include "platform/Paths.h"
#include "platform/ui/SecureString.h"
#include "platform/ui/SecureTextField.h"
#include "platform/ui/TextField.h"

using ulvex::ui::driver::Script;

namespace {

using Indicator = uint32_t (*)(void*, void*, void*, tagPADPARAM*);
using Param = uint32_t (*)(int*, int);

// Types text key by key, each key giving one character as a keyboard layout does (the test
// driver's typing covers ASCII only).
void typeKeys(QWidget* field, const QString& text) {
    field->setFocus();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

std::string g_pin;
uint32_t keepPin(uint32_t, uint32_t, unsigned char* pin, uint32_t length) {
    g_pin.assign(reinterpret_cast<char*>(pin), length);
    return 0;
}

class CoexistTest : public ToolsDialogTest {
protected:
    void SetUp() override {
        ToolsDialogTest::SetUp();
        for (const char* component : {"ulvex_ui", "J6PinPad", "J6PinPadLib"})
            ulvex::test::installBuild(m_root->path(), component);
        m_pad = dlopen((ulvex::paths::installDir() + "/libJ6Pinpad_VARNO.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(m_pad, nullptr) << dlerror();
    }
    void TearDown() override {
        if (m_pad) dlclose(m_pad);
        ToolsDialogTest::TearDown();
    }
    void* m_pad = nullptr;
};

}  // namespace

TEST_F(CoexistTest, PinDialogRefusesChineseWhileTheLabelFieldTakesIt) {
    const QString chinese = QString::fromUtf8("密码一二三");
    // The key's language index 2 (Traditional Chinese), as its configuration carries it.
    const uint16_t keyLanguageIndex = 2;
    int lcid = static_cast<int>(pinpad::lcidOfIndex(keyLanguageIndex));
    auto param = reinterpret_cast<Param>(dlsym(m_pad, "Pinpad_Param"));
    auto indicator = reinterpret_cast<Indicator>(dlsym(m_pad, "Pinpad_Indicator"));
    ASSERT_TRUE(param && indicator);
    param(&lcid, 1);

    tagPADPARAM p{};
    p.size = sizeof p;
    p.useType = 0x100001;  // verify
    p.userType = 2;
    p.slotId = 1;
    p.minPin = 6;
    p.maxPin = 20;
    p.triesLeft = 6;
    QString title;
    int afterChinese = -1;
    Script pinScript;
    pinScript.dialog("VerifyPin")
        .then([&](QWidget* w) { title = w->windowTitle(); })
        .then([&](QWidget* w) {
            auto* field = child<QLineEdit>(w, "_pinValue");
            typeKeys(field, chinese);
            afterChinese = field->text().size();
            typeKeys(field, QString::fromUtf8("12345é6"));
        })
        .click("_done");
    pinScript.start();
    g_pin.clear();
    EXPECT_EQ(indicator(nullptr, reinterpret_cast<void*>(keepPin), nullptr, &p), 0u);
    EXPECT_SCRIPT_OK(pinScript);
    EXPECT_EQ(title, loc("PAD_USE_TYPE_CHECKPIN", "1028"));
    EXPECT_EQ(afterChinese, 0);
    EXPECT_EQ(g_pin, "123456");

    UlvexTools::ChangeLabelController label;
    label.initParam("1028", 1, "VARNO");
    Script labelScript;
    labelScript.dialog("ChangeLabel")
        .then([&](QWidget* w) {
            auto* field = child<ulvex::ui::TextField>(w, "_labelValue");
            field->selectAll();
            typeKeys(field, chinese);
        })
        .click("_done");
    labelScript.start();
    EXPECT_EQ(label.runModalDialog(), 1u);
    EXPECT_SCRIPT_OK(labelScript);
    ASSERT_TRUE(label.label().has_value());
    EXPECT_EQ(*label.label(), chinese.toStdString());
}
