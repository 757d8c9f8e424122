// Shared pieces of the tools dialogs' tests: the fixture (a private root with the language
// folders, the Qt application), localised texts, and widget lookups by object name.
#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "language/HVRLocalized.h"
#include "platform/ui/driver/Driver.h"

class ToolsDialogTest : public UiTest {
protected:
    void TearDown() override {
        for (const auto& key : m_env) unsetenv(("ULVEX_" + key).c_str());
        UiTest::TearDown();
    }
    // Sets a setting through its environment variable for this test.
    void setSetting(const std::string& key, const std::string& value) {
        setenv(("ULVEX_" + key).c_str(), value.c_str(), 1);
        m_env.push_back(key);
    }

private:
    std::vector<std::string> m_env;
};

inline QString loc(const char* key, const char* lcid) {
    return QString::fromStdString(HVRLocalized::localizedStringForKey(std::string(key), std::string(lcid)));
}

template <class W>
W* child(QWidget* root, const char* name) {
    W* w = root->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline QString labelText(QWidget* root, const char* name) {
    auto* l = child<QLabel>(root, name);
    return l ? l->text() : QString();
}

#define EXPECT_SCRIPT_OK(script) \
    do { \
        EXPECT_TRUE((script).finished()) << (script).error(); \
        EXPECT_FALSE((script).failed()) << (script).error(); \
    } while (0)
