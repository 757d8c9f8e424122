// The token library's button confirmation, in a process of its own, through the PIN pad library
// installed as its callers find it (the lower-case-p link in the install folder) and its dialog.
// The key's side of the per-key connection is played by a thread that answers the button polls.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "LanguageFixture.h"
#include "PressKeyConfirm.h"
#include "platform/Paths.h"

namespace {

// Answers each command with the next status word; after the last one it closes its end, as the
// connection ends when the key is pulled out. Commands other than the button poll get 90 00.
class KeySide {
public:
    explicit KeySide(std::vector<uint16_t> polls, bool closeAfter) : m_polls(std::move(polls)), m_close(closeAfter) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        m_host = fds[0];
        m_key = fds[1];
        m_thread = std::thread([this] { serve(); });
    }
    ~KeySide() {
        stop();
        close(m_host);
        if (m_key >= 0) close(m_key);
    }
    int host() const { return m_host; }
    // The commands the key received, once its thread has ended (it writes them as they come).
    const std::vector<std::vector<unsigned char>>& commandsAfterStop() {
        stop();
        return m_commands;
    }

private:
    void stop() {
        if (!m_thread.joinable()) return;
        shutdown(m_host, SHUT_RDWR);
        m_thread.join();
    }
    std::vector<std::vector<unsigned char>> m_commands;

    void serve() {
        size_t next = 0;
        unsigned char buf[512];
        for (;;) {
            ssize_t n = recv(m_key, buf, sizeof buf, 0);
            if (n <= 0) return;
            m_commands.emplace_back(buf, buf + n);
            uint16_t sw = 0x9000;
            const bool poll = n == 5 && buf[0] == 0xFD && buf[1] == 0x00;
            if (poll) {
                if (next == m_polls.size() && m_close) {
                    close(m_key);
                    m_key = -1;
                    return;
                }
                sw = m_polls[next < m_polls.size() ? next : m_polls.size() - 1];
                next++;
            }
            unsigned char reply[2] = {static_cast<unsigned char>(sw >> 8), static_cast<unsigned char>(sw)};
            if (send(m_key, reply, 2, MSG_NOSIGNAL) != 2) return;
        }
    }
    std::vector<uint16_t> m_polls;
    bool m_close;
    int m_host = -1, m_key = -1;
    std::thread m_thread;
};

class TokenConfirmTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new j6test::LanguageRoot();
        for (const char* component : {"ulvex_ui", "J6PinPad", "J6PinPadLib"})
            ulvex::test::installBuild(s_root->path(), component);
    }
    static void TearDownTestSuite() {
        delete s_root;
        s_root = nullptr;
    }
    static j6test::LanguageRoot* s_root;
};
j6test::LanguageRoot* TokenConfirmTest::s_root = nullptr;

}  // namespace

TEST_F(TokenConfirmTest, InstalledWithTheLinkItsCallersLoad) {
    const std::string link = ulvex::paths::installDir() + "/libJ6Pinpad_VARNO.so";
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "libJ6PinPad_VARNO.so");
}

TEST_F(TokenConfirmTest, KeyAnswersReachTheTokenLibrary) {
    struct Case {
        const char* what;
        std::vector<uint16_t> polls;
        bool removed;
        uint32_t result;
    };
    const Case cases[] = {
        {"pressed", {0x9001, 0x9001, 0x9000}, false, 0},
        {"refused on the key", {0x9001, 0x900C}, false, 0xFFFFFF9C},
        {"key time-out", {0x9001, 0x900F}, false, 0xE011000F},
        {"key removed while waiting", {0x9001, 0x9001}, true, 0x8010002E},
    };
    for (const auto& c : cases) {
        KeySide key(c.polls, c.removed);
        EXPECT_EQ(_PressKeyConfirm(1, static_cast<unsigned>(key.host()), nullptr, 4, 3), c.result) << c.what;
        // Polls while the key waited: the dialog kept asking.
        size_t polls = 0;
        for (const auto& cmd : key.commandsAfterStop()) polls += cmd.size() == 5 && cmd[0] == 0xFD && cmd[1] == 0x00;
        EXPECT_GE(polls, c.polls.size()) << c.what;
    }
}
