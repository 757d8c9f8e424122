// The ground of the fault sweeps: a key whose state folder the test keeps (so that every cut starts
// from the same card and the same key comes back after it), a second key plugged throughout, the
// operations run in client processes of their own with a time-out, and what the next caller finds
// on the key after a cut.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Stack.h"

namespace faultsweep {

using Bytes = std::vector<uint8_t>;

inline const std::string kPin = "60417392", kNewPin = "83920516";  // occur nowhere else in the suite

// What a client process did.
struct Outcome {
    int exit = -1;          // its exit status; -1 when it hung (killed at the time-out) or died of a signal
    std::string out;        // its standard output
    long code = 0;          // the result it reported ("result=<hex>" of fault-client, the code line of the
    bool reported = false;  // signing clients), and whether it reported one
};

// The key as the next caller finds it (fault-client check).
struct Found {
    unsigned tries = 0;                 // user PIN tries left, from the device information
    std::string serial;                 // the key's serial
    int pin = 0;                        // which PIN logged in (1, 2), 0 none
    std::multiset<std::string> objects; // "mask index length hash" per object
    bool readPastEnd = false;           // an object was listed but could not be read
};

enum class Layer { Token, Signing, P11 };

class Sweep {
public:
    Sweep();
    ~Sweep();
    ulvex::test::Stack& stack() { return *m_stack; }
    const ulvex::test::PluggedKey& key() const { return m_key; }
    const ulvex::test::PluggedKey& other() const { return m_other; }
    // Plugs the second key, which then stays plugged.
    void plugOther();

    // Runs a program with the test's environment, bounded by timeoutMs; its output is kept under the root.
    Outcome run(const std::vector<std::string>& args, int timeoutMs = 30000);
    // The same in two halves: started, then waited for (fault-client's result read).
    pid_t start(const std::vector<std::string>& args);
    Outcome finish(pid_t pid, int timeoutMs = 30000);
    Outcome client(const std::vector<std::string>& args, int timeoutMs = 30000);  // fault-client ARGS
    // A signing client writing its RESULTFILE (its last argument): the code comes from that file.
    Outcome signingClient(const std::vector<std::string>& args, int timeoutMs = 30000);
    Found check(uint32_t slot, bool bothPins = false);

    // The state folder of the swept key, saved and put back.
    std::map<std::string, std::string> saveState();
    void restoreState(const std::map<std::string, std::string>& state);
    unsigned cardUserTriesLeft();  // from the card's own counter file

    // Plugs the swept key (the same serial and state folder every time); its slot.
    uint32_t plug();
    // The swept key is gone from the bus and from the monitor (it pulled itself out, or is pulled now).
    bool gone(int timeoutMs = 20000);

    std::string statePath() const { return m_stateDir; }

private:
    std::unique_ptr<ulvex::test::Stack> m_stack;
    keysim::bus::KeySpec m_spec;
    std::string m_stateDir;
    ulvex::test::PluggedKey m_key, m_other;
    unsigned m_runs = 0;
    std::string m_lastOut;
};

// Whether a code is the one a layer gives a step cut by the key's removal (for the signing library,
// only its "no key": each operation lists the codes of its own steps).
bool IsRemovalCode(Layer layer, long code);

}  // namespace faultsweep
