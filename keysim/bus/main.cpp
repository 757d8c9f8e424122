// ulvex-keysim: starts the simulated USB bus and plugs, unplugs and drives its keys.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "bus/BusClient.h"
#include "bus/BusServer.h"
#include "bus/CardBackend.h"
#include "usb/Descriptors.h"

using namespace keysim;
using namespace keysim::bus;

namespace {

const char* kUsage =
    "usage: ulvex-keysim COMMAND [ARGS]\n"
    "  start [--foreground] [--state-root DIR]   start the bus (card state kept in DIR/<serial>)\n"
    "  stop                                      unplug every key and end the bus\n"
    "  plug [--class hid|ccid|bot] [--serial S] [--id XXXX] [--state DIR] [--port 1.2] [--product 0xNNNN]\n"
    "       [--buffer UNITS] [--first-pin set|unset] [--session-key aes|des]\n"
    "       [--font-version 0xNN] [--languages 0xN]\n"
    "                                            plug a key; prints its number\n"
    "  unplug [N]                                pull key N out\n"
    "  list                                      the keys on the bus\n"
    "  press [N] | refuse [N] | timeout [N]      the button of key N\n"
    "  type-pin [N] PIN                          type a PIN on key N while it waits for one\n"
    "  policy [N] manual|press|refuse|timeout    what the button of key N does when asked\n"
    "  log [N] [--clear]                         commands key N received (header, length, status word)\n"
    "  fault [N] KIND [VALUE]                    arm a fault: claim-fail, bad-csw, length, hid-count,\n"
    "                                            hid-seq, hid-short, busy, time-extension, silent-read,\n"
    "                                            hold, unplug, unplug-after, hold-after\n"
    "  detaches [N]                              kernel-driver detaches of key N\n"
    "N may be left out when exactly one key is plugged in.\n";

// Gives exit status 2 for a wrong command line, distinct from the 1 of a command that failed.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool isNumber(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Takes a leading key number off args, or picks the only key on the bus.
uint32_t keyArg(BusClient& client, std::vector<std::string>& args) {
    // The number is removed from args, so callers can then check what is left: "policy 3 press"
    // gives key 3 and leaves only "press".
    if (!args.empty() && isNumber(args.front())) {
        uint32_t id = static_cast<uint32_t>(std::strtoul(args.front().c_str(), nullptr, 10));
        args.erase(args.begin());
        return id;
    }
    auto keys = client.list();
    // Neither an empty bus nor one with several keys has an obvious choice; main prints the
    // message and exits with 1.
    if (keys.size() != 1) throw std::runtime_error("name the key: " + std::to_string(keys.size()) + " keys are plugged in");
    return keys.front().id;
}

// Bytes from up to but not including to, cut at the end of b: asking for 0 to 4 of a two-byte
// command shows just those two.
std::string hex(const Bytes& b, size_t from, size_t to) {
    std::string s;
    char buf[4];
    for (size_t i = from; i < to && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", b[i]);
        if (!s.empty()) s += ' ';
        s += buf;
    }
    return s;
}

// Joins the port numbers with dots, so ports 1 and 2 become "1.2", the form the --port option
// takes.
std::string portText(const Bytes& ports) {
    std::string s;
    for (uint8_t p : ports) s += (s.empty() ? "" : ".") + std::to_string(p);
    return s;
}

// mkdir -p of the folders above path (a fresh install root has no /tmp yet).
void makeParents(const std::string& path) {
    // The search starts at 1 to skip the leading slash, and the part after the last slash is not
    // created: /a/tmp/x makes /a, then /a/tmp. Results are ignored because existing folders fail
    // too; a folder that is really absent shows up when something is written in it.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

// Serves the bus until shutdown and returns the process's exit status. readyFd is -1 in the
// foreground, otherwise the write end of the pipe that start() reads. Returning early writes
// nothing to it, and that is how the waiting parent learns of a failure.
int runBus(const std::string& stateRoot, int readyFd) {
    // Without this, writing to a pipe or socket whose reader has gone would end the process, and
    // every key with it.
    std::signal(SIGPIPE, SIG_IGN);
    // Must come before startDeviceCa, which writes the certificate into the same tmp folder as the
    // socket.
    makeParents(socketPath());
    std::shared_ptr<const DeviceCa> ca;
    try {
        ca = startDeviceCa(stateRoot);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ulvex-keysim: %s\n", e.what());
        return 1;
    }
    // The lambda holds its own reference to the CA, so keys plugged at any time during this run
    // get the same one.
    BusServer server(socketPath(), [ca](const KeySpec& spec) { return std::make_shared<CardBackend>(spec, ca); }, stateRoot);
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ulvex-keysim: %s\n", e.what());
        return 1;
    }
    // Done only after start() succeeded: until then stderr is still the caller's, so the messages
    // above can be seen.
    if (readyFd >= 0) {
        // Running in the background: let go of the caller's terminal or pipes.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 2);
            // With descriptor 2 closed beforehand, open may return 2 itself, and closing it would
            // undo the redirection.
            if (null > 2) ::close(null);
        }
        (void)!::write(readyFd, "1", 1);
        ::close(readyFd);
    }
    server.waitForShutdown();
    // waitForShutdown only reports the request; the keys are unplugged and the connection threads
    // joined here.
    server.stop();
    return 0;
}

// In the background case the process forks: the child becomes the bus, and the parent stays until
// the child is ready or has failed, so a command run after a successful start finds the bus
// listening.
int start(std::vector<std::string> args) {
    bool foreground = false;
    std::string stateRoot;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--foreground") foreground = true;
        else if (args[i] == "--state-root" && i + 1 < args.size()) stateRoot = args[++i];
        else return usage();
    }
    if (foreground) return runBus(stateRoot, -1);
    int ready[2];
    if (::pipe(ready) < 0) return 1;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::close(ready[0]);
        ::setsid();
        ::fcntl(ready[1], F_SETFD, FD_CLOEXEC);
        // Only stdin and stdout are redirected here; runBus replaces stderr once start-up can no
        // longer fail.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (null > 2) ::close(null);
        }
        // _Exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be run or flushed a second time.
        std::_Exit(runBus(stateRoot, ready[1]));
    }
    ::close(ready[1]);
    char c;
    ssize_t n;
    // The parent has closed its own write end, so a child that exits without writing ends the read
    // with 0 instead of leaving it blocked.
    do {
        n = ::read(ready[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    ::close(ready[0]);
    if (n != 1) return 1;  // the child said why on stderr
    // The process number of the background bus, for the caller's use.
    std::printf("%d\n", static_cast<int>(pid));
    return 0;
}

// Builds a KeySpec from option and value pairs. Options not given keep the KeySpec defaults, which
// the bus or the card then fills in, and a repeated option takes its last value.
int plug(BusClient& client, const std::vector<std::string>& args) {
    KeySpec spec;
    for (size_t i = 0; i < args.size(); ++i) {
        // Every option takes a value, so a last argument standing alone is an error.
        if (i + 1 >= args.size()) return usage();
        const std::string& opt = args[i];
        const std::string& v = args[++i];
        if (opt == "--class") {
            if (!parseTransport(v, spec.transport)) return usage();
        } else if (opt == "--serial") spec.serial = v;
        else if (opt == "--id") spec.customId = v;
        else if (opt == "--state") spec.stateDir = v;
        else if (opt == "--port") {
            spec.ports = parsePortPath(v);
            // An empty list in the spec asks for the lowest free root port, so an empty parse
            // result must not be sent on as if that had been chosen.
            if (spec.ports.empty()) return usage();
        } else if (opt == "--product") spec.productId = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 0));
        else if (opt == "--buffer") spec.bufferUnits = std::atoi(v.c_str());
        else if (opt == "--first-pin") {
            if (v != "set" && v != "unset") return usage();
            spec.firstPinSet = v == "set";
        } else if (opt == "--session-key") {
            if (v != "des" && v != "aes") return usage();
            spec.sessionKeyType = v == "aes" ? 1 : 0;
        } else if (opt == "--font-version") {
            char* end = nullptr;
            const unsigned long font = std::strtoul(v.c_str(), &end, 0);
            // *end is non-zero when characters are left over, as in "12x". The empty string needs
            // its own test, because strtoul would give 0 with nothing left over. Base 0 accepts
            // 0x10 as well as 16.
            if (v.empty() || *end || font > 0xFF) return usage();
            spec.fontVersion = static_cast<int>(font);
        } else if (opt == "--languages") {
            char* end = nullptr;
            const unsigned long languages = std::strtoul(v.c_str(), &end, 0);
            // One bit per language index, so 0x5 selects indexes 0 and 2; only bits 0 to 2 are
            // accepted.
            if (v.empty() || *end || languages > 0x07) return usage();
            spec.languages = static_cast<int>(languages);
        } else return usage();
    }
    KeyInfo k = client.plug(spec);
    std::printf("%u\n", k.id);
    return 0;
}

// Carries out one command and returns the exit status. start comes before the client is made,
// since it sets up the bus that the other commands talk to. Failures of the client calls arrive as
// exceptions and are left to main.
int run(const std::string& cmd, std::vector<std::string> args) {
    if (cmd == "start") return start(args);
    BusClient client;
    if (cmd == "stop") {
        if (!args.empty()) return usage();
        client.shutdown();
        // Polls until the bus stops answering, sleeping at most 100 times 50 ms, about 5 seconds.
        // A start issued while the old bus still answers on the socket would be refused.
        for (int i = 0; i < 100 && client.ping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    }
    if (cmd == "plug") return plug(client, args);
    if (cmd == "list") {
        for (const auto& k : client.list()) {
            // Bytes 10 and 11 of a USB device descriptor hold the product id, low byte first: 02
            // 05 prints as 0502. A descriptor too short to contain them gives 0.
            const unsigned product = k.deviceDescriptor.size() >= 12 ? k.deviceDescriptor[10] | (k.deviceDescriptor[11] << 8) : 0;
            // The device name a monitor builds: ids, bus, address, port number, then the port path.
            std::printf("%u %s serial=%s id=%s device=1780-%04x-%u-%u-%u-%s\n", k.id,
                        transportName(static_cast<TransportClass>(k.transport)), k.serial.c_str(), k.customId.c_str(),
                        product, k.busNumber, k.address, k.ports.empty() ? 0 : k.ports.back(), portText(k.ports).c_str());
        }
        return 0;
    }
    static const std::set<std::string> keyCommands = {"unplug", "press", "refuse", "timeout", "detaches",
                                                      "policy", "log", "fault", "type-pin"};
    // Tested before keyArg, so an unknown command gets the usage text and not a complaint about
    // which key is meant.
    if (!keyCommands.count(cmd)) return usage();
    if (cmd == "type-pin") {
        // The PIN is the last argument; a PIN of digits must not be taken for the key number.
        if (args.empty() || args.size() > 2) return usage();
        // "type-pin 1234" types 1234 on the only key, and "type-pin 2 1234" types it on key 2.
        const std::string pin = args.back();
        args.pop_back();
        const uint32_t id = keyArg(client, args);
        // Something is left only when the first of two arguments was not a number, as in "type-pin
        // x 1234".
        if (!args.empty()) return usage();
        std::printf("%04X\n", client.typePin(id, pin));
        return 0;
    }
    // From here args holds only what follows the key number, so the counts checked below leave it
    // out.
    const uint32_t id = keyArg(client, args);
    if (cmd == "unplug" || cmd == "press" || cmd == "refuse" || cmd == "timeout" || cmd == "detaches") {
        if (!args.empty()) return usage();
        if (cmd == "unplug") client.unplug(id);
        else if (cmd == "press") client.press(id);
        else if (cmd == "refuse") client.refuse(id);
        else if (cmd == "timeout") client.expire(id);
        else std::printf("%u\n", client.detaches(id));
        return 0;
    }
    if (cmd == "policy") {
        if (args.size() != 1) return usage();
        static const std::pair<const char*, ButtonPolicy> names[] = {
            {"manual", ButtonPolicy::Manual}, {"press", ButtonPolicy::AutoPress},
            {"refuse", ButtonPolicy::AutoRefuse}, {"timeout", ButtonPolicy::AutoTimeout}};
        for (const auto& n : names)
            if (args[0] == n.first) {
                client.setButtonPolicy(id, n.second);
                return 0;
            }
        return usage();
    }
    if (cmd == "log") {
        if (args.size() == 1 && args[0] == "--clear") {
            client.clearLog(id);
            return 0;
        }
        if (!args.empty()) return usage();
        // Header, length and status word only: command data may carry a PIN or a key.
        for (const auto& e : client.log(id))
            std::printf("%s%s len=%zu sw=%04X\n", e.enveloped ? "[session] " : "", hex(e.command, 0, 4).c_str(),
                        e.command.size(), e.sw);
        return 0;
    }
    if (cmd == "fault") {
        FaultKind kind;
        if (args.empty() || args.size() > 2 || !parseFaultKind(args[0], kind)) return usage();
        // A fault given without a value is armed with 1.
        const int value = args.size() == 2 ? std::atoi(args[1].c_str()) : 1;
        client.armFault(id, kind, value);
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    try {
        // With only a command given, argc is 2 and both ends of the range meet, which makes an
        // empty argument list.
        return run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ulvex-keysim: %s\n", e.what());
        return 1;
    }
}
