/*
 * Gives each PIN pad test a fresh language state and temporary settings, and builds and inspects
 * the parameter block.
 */
#include "PadFixture.h"

#include <QApplication>

#include "PadLanguage.h"

void PadTest::SetUp() {
    UiTest::SetUp();
    pinpad::resetLanguage();
}

void PadTest::TearDown() {
    // A key set twice is listed twice; the second unsetenv does nothing.
    for (const auto& key : m_env) unsetenv(("ULVEX_" + key).c_str());
    pinpad::resetLanguage();
    UiTest::TearDown();
}

void PadTest::setSetting(const std::string& key, const std::string& value) {
    setenv(("ULVEX_" + key).c_str(), value.c_str(), 1);
    m_env.push_back(key);
}

tagPADPARAM PadTest::block(uint32_t useType) {
    tagPADPARAM p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.caller0C = 108;
    p.caller0D = 32;
    p.version = 0x0701;
    p.useType = useType;
    p.userType = 2;
    p.slotId = 3;
    p.minPin = 6;
    p.maxPin = 20;
    p.triesLeft = 3;
    return p;
}

bool PadTest::pinBytesZero(const tagPADPARAM& param) {
    // Covers raw bytes 0x29 to 0xA8, so a layout change in tagPADPARAM must be followed here.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&param) + 0x29;
    for (int i = 0; i < 128; i++)
        if (bytes[i] != 0) return false;
    return true;
}
