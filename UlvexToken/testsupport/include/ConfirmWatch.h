// A test's watch on the PIN pad library's plain confirmation window.
#pragma once
#include <memory>
#include <string>

namespace tokentest {

// Watches the PIN pad library's plain confirmation ("Confirm") during the next call that shows
// it: records its title, and closes it at once when asked (before its first poll when the poll
// interval is long). Create it on the test's main thread, right before the call.
class ConfirmWatch {
public:
    explicit ConfirmWatch(bool closeAtOnce = false);
    ~ConfirmWatch();
    ConfirmWatch(const ConfirmWatch&) = delete;
    ConfirmWatch& operator=(const ConfirmWatch&) = delete;
    bool shown() const { return m_shown; }
    const std::string& title() const { return m_title; }
    // The window's title for a use type whose text has this key, in the library's default
    // language; nullptr: the plain title of a use type without a text.
    static std::string TitleFor(const char* textKey);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    bool m_shown = false;
    std::string m_title;
};

}  // namespace tokentest
