/*
 * Reads the serial number of the first key found and hands it out plain or scrambled with a seed.
 * GetKeySN and SetRandom put the serial and the seed into the shared state, in either order;
 * GetEnSN needs both and caches the scrambled text, which GetEnSNLen then measures. The state
 * belongs to the process, so separate TokenInfo objects see the same values.
 */
#include "TokenInfo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "P11Inter.h"
#include "PVJALGEncrypt.h"
#include "platform/Paths.h"

namespace {

constexpr size_t kSeedRoom = 1024;
constexpr size_t kResultRoom = 512;

// Process-wide, as the class keeps it.
struct TokenInfoState {
    std::string serial;
    std::string seed;
    // Set by SetRandom and cleared after a successful scrambling; while it is false, GetEnSN
    // returns the cached text.
    bool changed = false;
    std::string scrambled;
    char message[256] = {};
};
TokenInfoState& State() {
    static TokenInfoState state;
    return state;
}

long CopyOut(const std::string& text, char* out, size_t capacity) {
    if (!out) return 4;
    // The NUL needs a place too: a 16-character text takes a capacity of 17.
    if (capacity <= text.size()) return 2;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

long TokenInfo::CheckDevice(CK_SLOT_ID& slot, CK_TOKEN_INFO& tokenInfo) {
    CP11Inter p11;
    const std::string path = ulvex::paths::installDir() + "/libJ6P11_VARNO.so";
    if (p11.Init(path.c_str()) != CKR_OK) return 15;
    CK_SLOT_ID slots[10];
    // Goes in as the room in slots and comes back as the number of slots; only the first is used.
    CK_ULONG count = 10;
    if (p11.GetSlotList(slots, &count) != CKR_OK || count == 0) return 15;
    if (p11.OpenSession(slots[0]) != CKR_OK) return 15;
    const CK_RV rv = p11.GetTokenInfo(slots[0], &tokenInfo);
    // Closed before rv is tested, so a failed read does not leave the session open.
    p11.CloseSession();
    if (rv != CKR_OK) return 15;
    slot = slots[0];
    return 0;
}

long TokenInfo::GetKeySN(char* out, size_t capacity) {
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info{};
    if (long r = CheckDevice(slot, info)) return r;
    // The field has a fixed size and no guaranteed NUL, so the length is given explicitly.
    // "12AB34" followed by ten blanks ends up as "12AB34".
    std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    serial = serial.substr(0, serial.find('\0'));
    while (!serial.empty() && serial.back() == ' ') serial.pop_back();
    // Stored before the copy, so GetEnSN can work even when out was null or too small.
    State().serial = serial;
    return CopyOut(serial, out, capacity);
}

long TokenInfo::SetRandom(const char* seed) {
    // An empty seed is accepted here, but GetEnSN then returns 4.
    if (!seed || std::strlen(seed) >= kSeedRoom) return 4;
    State().seed = seed;
    State().changed = true;
    return 0;
}

long TokenInfo::GetEnSN(char* out, size_t capacity) {
    TokenInfoState& s = State();
    if (s.seed.empty() || s.serial.empty()) return 4;
    if (s.changed) {
        char result[kResultRoom] = {};
        if (PVJALGEncrypt::TheCode(s.seed.c_str(), s.serial.c_str(), result, sizeof result, s.message,
                                   sizeof s.message) != 0)
            return 20;
        // Reached only on success; after a failure the flag stays set and the next call tries
        // again.
        s.changed = false;
        s.scrambled = result;
    }
    // If out is too small, a second call with more room returns the same text, as the random draws
    // are not repeated.
    return CopyOut(s.scrambled, out, capacity);
}

// Counts without the NUL, and gives "0" until GetEnSN has scrambled a serial.
long TokenInfo::GetEnSNLen(char* out, size_t capacity) { return CopyOut(std::to_string(State().scrambled.size()), out, capacity); }

// Points into the shared state: a later failure overwrites the text, and a success does not clear
// it.
const char* TokenInfo::LastMessage() { return State().message; }
