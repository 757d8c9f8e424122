/*
 * Runs key operations in child processes and turns their exit status and output into values a test
 * can compare. A run goes through start, which sends the child's output to a fresh numbered file,
 * and finish, which waits for the child and parses that file. The two share m_lastOut, so each
 * start needs its finish before the next start. Around the runs, the swept key's state folder can
 * be copied into memory and written back, and the key plugged again from the same specification.
 */
#include "FaultSweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace faultsweep {

using ulvex::test::eventually;

Sweep::Sweep() : m_stack(std::make_unique<ulvex::test::Stack>()) {
    m_stateDir = m_stack->root().at("/keys/swept");
    m_spec.serial = "HVR00000000000S1";
    m_spec.stateDir = m_stateDir;
    // Created up front because start opens its output files here, and O_CREAT makes a file but not
    // its folder.
    ulvex::test::makeDirs(m_stack->root().at("/tmp/runs"), 0700);
}

void Sweep::plugOther() {
    keysim::bus::KeySpec other;
    other.serial = "HVR00000000000S2";
    other.stateDir = m_stack->root().at("/keys/other");
    m_other = m_stack->plug(other);
}

Sweep::~Sweep() = default;

// The argv entries point into args, which outlives the spawn call. posix_spawn does not search
// PATH, so args[0] has to be a path to the program. A failed spawn gives -1, which finish accepts.
pid_t Sweep::start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_lastOut = m_stack->root().at("/tmp/runs/" + std::to_string(++m_runs) + ".out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, m_lastOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Error output joins the same file through the same open description, so the two streams share
    // one offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return spawned == 0 ? pid : -1;
}

Outcome Sweep::finish(pid_t pid, int timeoutMs) {
    Outcome r;
    // Returns the default outcome for a failed start; it also keeps kill from being called with
    // -1, which would signal other processes.
    if (pid <= 0) return r;
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, so it leaves no zombie and has stopped writing
        // before its output is read.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "a client did not end within " << timeoutMs << " ms";
    } else if (WIFEXITED(status)) {
        r.exit = WEXITSTATUS(status);
    } else {
        ADD_FAILURE() << "a client died of signal " << WTERMSIG(status);
    }
    r.out = ulvex::test::readFile(m_lastOut);
    // Takes the last "result=" and reads hex from 7 characters on. Parsing as unsigned keeps
    // FFFFFFFF as 4294967295 where long has 64 bits, the form IsRemovalCode compares with.
    const size_t at = r.out.rfind("result=");
    if (at != std::string::npos) {
        r.code = static_cast<long>(std::strtoul(r.out.c_str() + at + 7, nullptr, 16));
        r.reported = true;
    }
    return r;
}

Outcome Sweep::run(const std::vector<std::string>& args, int timeoutMs) { return finish(start(args), timeoutMs); }

Outcome Sweep::client(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> all{FAULT_CLIENT};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, timeoutMs);
}

Outcome Sweep::signingClient(const std::vector<std::string>& args, int timeoutMs) {
    // Drops the file of an earlier run, so a client that ends before writing counts as not
    // reported instead of passing on an old code. args must not be empty.
    std::remove(args.back().c_str());
    Outcome r = run(args, timeoutMs);
    const std::string result = ulvex::test::readFile(args.back());
    r.reported = !result.empty();
    // Replaces what finish parsed; this file holds a signed decimal, so -102 stays negative.
    r.code = r.reported ? std::strtol(result.c_str(), nullptr, 10) : 0;
    return r;
}

// Sends kPin first, so pin 1 means kPin and 2 means kNewPin. Each rfind with position 0 tests for
// a prefix; a line that is missing leaves its field at the default.
Found Sweep::check(uint32_t slot, bool bothPins) {
    std::vector<std::string> args{"check", std::to_string(slot), kPin};
    if (bothPins) args.push_back(kNewPin);
    const Outcome r = client(args);
    Found f;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("tries=", 0) == 0) f.tries = unsigned(std::stoul(line.substr(6)));
        if (line.rfind("pin=", 0) == 0) f.pin = std::stoi(line.substr(4));
        if (line.rfind("serial=", 0) == 0) f.serial = line.substr(7);
        if (line.rfind("object=", 0) == 0) {
            f.objects.insert(line.substr(7));
            if (line.find("read-failed") != std::string::npos) f.readPastEnd = true;
        }
    }
    return f;
}

// Reads one level of files, keyed by name. A folder that cannot be opened gives an empty map, and
// restoring that would leave the folder empty.
std::map<std::string, std::string> Sweep::saveState() {
    std::map<std::string, std::string> state;
    DIR* d = opendir(m_stateDir.c_str());
    if (!d) return state;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        state[name] = ulvex::test::readFile(m_stateDir + "/" + name);
    }
    closedir(d);
    return state;
}

void Sweep::restoreState(const std::map<std::string, std::string>& state) {
    // Removes the whole folder first, so files created after the save do not survive beside the
    // restored ones.
    ulvex::test::removeTree(m_stateDir);
    ulvex::test::makeDirs(m_stateDir, 0700);
    for (const auto& [name, bytes] : state) {
        const std::string path = m_stateDir + "/" + name;
        ulvex::test::writeFile(path, bytes);
        chmod(path.c_str(), 0600);
    }
}

unsigned Sweep::cardUserTriesLeft() {
    const std::string counters = ulvex::test::readFile(m_stateDir + "/PIN_COUNTERS");
    // The count is the second byte, cast to unsigned so that values above 127 do not turn
    // negative; 0xFF stands for a missing or short file.
    return counters.size() >= 2 ? static_cast<uint8_t>(counters[1]) : 0xFFu;
}

uint32_t Sweep::plug() {
    // Replaces the record of the previous plugging, so gone acts on the latest one.
    m_key = m_stack->plug(m_spec);
    return m_key.slot;
}

bool Sweep::gone(int timeoutMs) { return m_stack->unplug(m_key, timeoutMs); }

bool IsRemovalCode(Layer layer, long code) {
    switch (layer) {
    // No key to connect to; the monitor's "the key did not answer" (or the connection closed: -1);
    // a transfer of the monitor's own that found no device (LIBUSB_ERROR_NO_DEVICE as 32 bits).
    case Layer::Token: return code == 0x8010002E || code == 0xFFFFFFFF || code == 0xFFFFFFFC;
    // The signing library's step-by-step codes are the operation's own (the sweep lists them); its
    // "no key" is the code of every step that only talks to the key.
    case Layer::Signing: return code == -102;
    case Layer::P11: return code == 0x32 /* CKR_DEVICE_REMOVED */ || code == 0xE0 /* CKR_TOKEN_NOT_PRESENT */;
    }
    return false;
}

}  // namespace faultsweep
