// Shared pieces of the PIN pad library's tests: a private root with the language folders and the
// Qt application, a parameter block as the callers fill it, and the texts the flows show.
#pragma once
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "language/HVRLocalized.h"
#include "pinpad/PadParam.h"
#include "platform/ui/CheckedFormat.h"
#include "platform/ui/driver/Driver.h"

class PadTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A block as the token library fills it for slot 3: user type 2, PINs of 6 to 20 characters,
    // three tries left, PIN set.
    static tagPADPARAM block(uint32_t useType);
    static bool pinBytesZero(const tagPADPARAM& param);

    static std::string loc(const char* key, const char* lcid = "2052") {
        return HVRLocalized::localizedStringForKey(std::string(key), std::string(lcid));
    }
    static std::string triesText(int n, const char* lcid = "2052") {
        return ulvex::ui::formatInt(loc("PinRemainTimes", lcid), n);
    }
    // The texts of a shown message box.
    static std::string messageTitle(QWidget* w) { return w->windowTitle().toStdString(); }
    static std::string messageText(QWidget* w) { return w->findChild<QLabel*>("_info")->text().toStdString(); }

    // Sets a setting through its environment variable for this test.
    void setSetting(const std::string& key, const std::string& value);

private:
    std::vector<std::string> m_env;
};

// Checks a finished script.
#define EXPECT_SCRIPT_OK(script) \
    do { \
        EXPECT_TRUE((script).finished()) << (script).error(); \
        EXPECT_FALSE((script).failed()) << (script).error(); \
    } while (0)
