// End to end with the bus daemon program: keys plugged with its client, opened into slots by the
// slot table through the libusb stand-in, and served on their per-key sockets with the session on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "DevStorage.h"
#include "KeyBus.h"
#include "SimKey.h"
#include "ThreadDevSocket.h"

using namespace monitortest;

namespace {

// The transports' fixture: the daemon started in a private root, and its client.
class Daemon : public usbtest::KeyBus {
protected:
    void TearDown() override {
        m_slots.reset();  // the slot threads end before the bus does
        KeyBus::TearDown();
    }
    Bytes exchange(int fd, const Bytes& command) {
        if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) != ssize_t(command.size())) return {};
        Bytes reply(4096);
        const ssize_t n = ::read(fd, reply.data(), reply.size());
        reply.resize(n > 0 ? size_t(n) : 0);
        return reply;
    }
    int connectSlot(unsigned slot) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, CThreadDevSocket::SocketPath(slot).c_str(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::unique_ptr<CDevStorage> m_slots = std::make_unique<CDevStorage>();
};

TEST_F(Daemon, KeysOfBothSessionTypesAreServedWithTheCache) {
    for (int type : {1, 0}) {
        SCOPED_TRACE(type);
        keysim::bus::KeySpec spec;
        spec.transport = type ? keysim::TransportClass::Hid : keysim::TransportClass::Ccid;
        spec.sessionKeyType = type;
        spec.ports = {uint8_t(2 + type), 4};  // behind a hub
        const keysim::bus::KeyInfo key = m_client->plug(spec);
        const std::string name = deviceName(key);

        unsigned slot = 0;
        char serial[16];
        unsigned char firstPinSet = 0;
        ASSERT_EQ(m_slots->AppendDev(name.c_str(), &slot, serial, &firstPinSet), 0u) << name;
        EXPECT_EQ(std::string(serial, 16), key.serial);
        EXPECT_EQ(firstPinSet, 1);

        const int fd = connectSlot(slot);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(hex(exchange(fd, selectCmd(0xA311))), "90 00");
        m_client->clearLog(key.id);
        const Bytes first = exchange(fd, readCmd(84, 16));
        EXPECT_EQ(first, ok(Bytes(key.serial.begin(), key.serial.end())));  // the serial number in A311
        EXPECT_EQ(exchange(fd, readCmd(84, 16)), first);
        const auto log = m_client->log(key.id);
        ASSERT_EQ(log.size(), 1u);  // the second read came from the cache
        EXPECT_TRUE(log[0].enveloped);
        EXPECT_EQ(log[0].command, readCmd(84, 16));
        ::close(fd);

        unsigned freed = 0;
        QBX::CStringT text;
        EXPECT_EQ(m_slots->RemoveDev(name.c_str(), &freed, text), 0u);
        EXPECT_EQ(freed, slot);
        EXPECT_EQ(std::string(text.GetString()), key.serial);
        m_client->unplug(key.id);
    }
}

}  // namespace
