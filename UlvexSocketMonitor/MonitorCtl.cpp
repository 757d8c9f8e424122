// ulvex-monitorctl: asks a running monitor about its keys and events, and sends an APDU to a key's socket.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/ClientSocket.h"
#include "MonitorPaths.h"
#include "ThreadDevSocket.h"

namespace {

const char* kUsage =
    "usage: ulvex-monitorctl COMMAND\n"
    "  enum                           slot ids of the opened keys\n"
    "  offset                         the event ring's write offset\n"
    "  wait-event FILTER OFFSET SECS  the next event from OFFSET (FILTER 1: arrivals and removals)\n"
    "  apdu SLOT HEX                  one command to the key of SLOT; prints the reply\n";

using Bytes = std::vector<unsigned char>;

// One exchange on a socket: false when it failed or timed out.
bool exchange(const std::string& path, const Bytes& out, Bytes& in, unsigned timeoutMs, size_t atLeast = 1) {
    ClientSocket s;
    if (s.ClientInitSession() != 0 || s.ClientSetupSession(path.c_str()) != 0) return false;
    if (s.ClientSendData(out.data(), static_cast<unsigned>(out.size()), static_cast<int>(timeoutMs)) != 0) return false;
    in.clear();
    // A reply may arrive in pieces, so reading goes on until atLeast bytes are in. The timeout is
    // given to each receive, so the whole exchange can take longer than timeoutMs.
    while (in.size() < atLeast) {
        unsigned char buffer[4096];
        unsigned int n = sizeof buffer;
        if (s.ClientRecvData(buffer, &n, timeoutMs) != 0) return false;
        in.insert(in.end(), buffer, buffer + n);
    }
    return true;
}

Bytes control(uint8_t type, const Bytes& payload) {
    return monitor::BuildRequest(type, payload.data(), payload.size());
}

void printHex(const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) std::printf("%s%02X", i ? " " : "", b[i]);
    std::printf("\n");
}

// Least significant byte first. The cast on the top byte matters: shifted as an int, a value of
// 0x80 or more would run into the sign bit.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

// Exits with 0 after an answered command, 1 after a failed exchange and 2 for a wrong command
// line.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string cmd = argv[1];
    const std::string sock = monitor::OwnControlSocketPath();
    Bytes reply;
    if (cmd == "enum") {
        if (!exchange(sock, control(ULVEX_MSG_DEVICE_ENUM, {}), reply, 5000, 5)) return 1;
        // The ids lie between 3 leading and 2 trailing bytes. A 13-byte reply gives i = 3 and 7 (7
        // and 11 are within 11), so two ids; a 5-byte reply gives none. The minimum of 5 also
        // keeps size() - 2 from wrapping.
        for (size_t i = 3; i + 4 <= reply.size() - 2; i += 4) std::printf("%u\n", le32(&reply[i]));
        return 0;
    }
    if (cmd == "offset") {
        if (!exchange(sock, control(ULVEX_MSG_GETOFFSET, {}), reply, 5000, 9)) return 1;
        // Unlike the slot ids, the offset comes most significant byte first: 00 00 01 2C prints
        // 300.
        std::printf("%u\n", (reply[3] << 24) | (reply[4] << 16) | (reply[5] << 8) | reply[6]);
        return 0;
    }
    if (cmd == "wait-event" && argc == 5) {
        const uint32_t filter = std::strtoul(argv[2], nullptr, 0), offset = std::strtoul(argv[3], nullptr, 0);
        const unsigned ms = static_cast<unsigned>(std::atoi(argv[4])) * 1000;
        // Filter and offset go out most significant byte first with a zero byte between them:
        // filter 1 and offset 300 become 00 00 00 01 00 00 00 01 2C.
        const Bytes payload = {uint8_t(filter >> 24), uint8_t(filter >> 16), uint8_t(filter >> 8), uint8_t(filter), 0,
                               uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)};
        if (!exchange(sock, control(ULVEX_MSG_REQUEST, payload), reply, ms, 337)) {
            std::printf("none\n");
            return 1;
        }
        // The event's own fields are read least significant byte first, so le32 serves here
        // although the request was built the other way round.
        const uint32_t type = le32(&reply[3]);
        std::printf("%s slot=%u offset=%u\n",
                    type == 1 ? "SLOT_DEVICEARRIVAL" : type == 2 ? "SLOT_DEVICEREMOVE" : std::to_string(type).c_str(),
                    le32(&reply[15]), le32(&reply[11]));
        return 0;
    }
    if (cmd == "apdu" && argc == 4) {
        Bytes apdu;
        for (const char* p = argv[3]; *p;) {
            if (*p == ' ') {
                ++p;
                continue;
            }
            // Takes two digits at a time, and a single last digit as a byte of its own: "00 A4 4"
            // gives 00 A4 04.
            char byte[3] = {p[0], p[1] ? p[1] : '\0', 0};
            apdu.push_back(static_cast<unsigned char>(std::strtoul(byte, nullptr, 16)));
            p += p[1] ? 2 : 1;
        }
        const std::string path = CThreadDevSocket::SocketPath(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
        // The command goes to the slot's own socket as bare bytes, without the request framing
        // that control() adds.
        if (!exchange(path, apdu, reply, 10000)) return 1;
        printHex(reply);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
