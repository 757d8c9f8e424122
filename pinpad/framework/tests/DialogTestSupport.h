// Helpers of the dialog framework's tests: localised texts, posting from another thread,
// reading what a shown window displays.
#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <thread>

#include "language/HVRLocalized.h"
#include "platform/ui/Alert.h"
#include "platform/ui/NotificationCenter.h"

inline QString loc(const char* key, const char* lcid) {
    return QString::fromStdString(HVRLocalized::localizedStringForKey(std::string(key), std::string(lcid)));
}

// Posts a notification from a thread of its own and waits for that thread.
inline void postFromThread(const std::string& name, std::optional<ulvex::ui::UserInfo> info) {
    std::thread([&] { ulvex::ui::NotificationCenter::defaultCenter().post(name, nullptr, info); }).join();
}

inline ulvex::ui::UserInfo slotInfo(long long slot) { return {{"ULVEX_SOLTID", slot}}; }

template <class T = QWidget>
T* child(QWidget* root, const char* name) {
    return root->findChild<T*>(name);
}

inline QString fieldText(QWidget* root, const char* name) {
    auto* field = child<QLineEdit>(root, name);
    return field ? field->text() : QString("<missing>");
}

// A setting for the length of one test.
class ScopedSetting {
public:
    ScopedSetting(const char* key, const char* value) : m_name(std::string("ULVEX_") + key) {
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        setenv(m_name.c_str(), value, 1);
    }
    ~ScopedSetting() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
