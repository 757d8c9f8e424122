#include "TokenFixture.h"

#include <cstdlib>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "PinpadInstall.h"
#include "TestRoot.h"
#include "UlvexSocketIns.h"

extern char** environ;

namespace tokentest {

namespace {

// One root for the whole program, with the build components named by TOKEN_TEST_COMPONENTS
// (comma-separated; by default the PIN pad library with its framework, the UI layer and the
// language library) installed into it, as the token library finds the PIN pad library in the
// install folder.
class TokenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_root = std::make_unique<ulvex::test::TestRoot>();
        const char* list = std::getenv("TOKEN_TEST_COMPONENTS");
        InstallComponents(m_root->path(), list ? list : kPinpadComponents);
    }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<ulvex::test::TestRoot> m_root;
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TokenEnvironment);

Bytes Sw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

}  // namespace

std::string SlotPath(unsigned int slot) {
    CUlvexSocketIns s;
    s.Init(slot);
    return s.GetSocketPath();
}

CardPeer::CardPeer(unsigned int slot, keysim::CardConfig config) : m_card(std::move(config)) {
    m_peer = std::make_unique<KeyPeer>(SlotPath(slot), [this](const Bytes& c) -> Bytes {
        if (c.size() >= 3 && c[0] == 0x11 && c[1] == 0x11) {
            if (c[2] == 0x01 && c.size() == 7) {
                m_flags = (uint32_t(c[3]) << 24) | (uint32_t(c[4]) << 16) | (uint32_t(c[5]) << 8) | c[6];
                return Sw({}, 0x9000);
            }
            if (c[2] == 0x00)
                return Sw({uint8_t(m_flags >> 24), uint8_t(m_flags >> 16), uint8_t(m_flags >> 8), uint8_t(m_flags)},
                          0x9000);
            if (c[2] == 0x04) return Sw({}, 0x9000);
        }
        return m_card.transmit(c);
    });
}

}  // namespace tokentest
