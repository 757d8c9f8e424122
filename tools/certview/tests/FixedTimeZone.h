// A time zone fixed for the length of a test (POSIX TZ rules, no zone files needed).
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

class FixedTimeZone {
public:
    explicit FixedTimeZone(const char* rule) {
        const char* tz = std::getenv("TZ");
        m_had = tz != nullptr;
        if (tz) m_old = tz;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~FixedTimeZone() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

private:
    std::string m_old;
    bool m_had = false;
};
