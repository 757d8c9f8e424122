// A scripted card for tests of the bus and the libusb stand-in: answers each command with its bytes
// inverted followed by 90 00 (or with a fixed reply when one is set), and records what happens.
#pragma once
#include <atomic>
#include <mutex>

#include "bus/KeyBackend.h"

namespace keysim {
namespace test {

class ScriptBackend : public bus::KeyBackend {
public:
    static Bytes answerTo(const Bytes& apdu) {
        Bytes r;
        for (uint8_t b : apdu) r.push_back(static_cast<uint8_t>(~b));
        r.push_back(0x90);
        r.push_back(0x00);
        return r;
    }
    Bytes transmit(const Bytes& apdu) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Bytes r = fixed.empty() ? answerTo(apdu) : fixed;
        m_log.push_back(LogEntry{apdu, static_cast<uint16_t>((r[r.size() - 2] << 8) | r.back()), false});
        return r;
    }
    void endSession() override { ++sessionEnds; }
    void press() override { ++presses; }
    void refuse() override { ++refusals; }
    void expire() override {}
    void setButtonPolicy(ButtonPolicy p) override { policy = p; }
    void powerOff() override { ++powerOffs; }
    uint16_t typePin(const std::string& pin) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        typed.push_back(pin);
        return 0x63C4;
    }
    std::vector<LogEntry> log() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    void clearLog() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }

    Bytes fixed;  // set before the key is used
    std::vector<std::string> typed;  // PINs typed on the key, in order
    std::atomic<int> sessionEnds{0}, presses{0}, refusals{0}, powerOffs{0};
    std::atomic<ButtonPolicy> policy{ButtonPolicy::Manual};

private:
    mutable std::mutex m_mutex;
    std::vector<LogEntry> m_log;
};

}  // namespace test
}  // namespace keysim
