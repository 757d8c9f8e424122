// A stand-in token library with the first-PIN entry the verify flow loads by path; it records what
// it was given and answers what the test set.
#include <cstdint>
#include <string>

namespace {
std::string g_old, g_new, g_ids;
uint32_t g_answer = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t P11_TOKEN_SetPIN(uint32_t slot, uint32_t user,
                                                                           unsigned char* oldPin, uint32_t oldLength,
                                                                           unsigned char* newPin, uint32_t newLength) {
    g_old.assign(reinterpret_cast<char*>(oldPin), oldLength);
    g_new.assign(reinterpret_cast<char*>(newPin), newLength);
    g_ids = std::to_string(slot) + " " + std::to_string(user);
    return g_answer;
}

extern "C" __attribute__((visibility("default"))) void TestToken_Answer(uint32_t answer) { g_answer = answer; }

extern "C" __attribute__((visibility("default"))) const char* TestToken_Last(int which) {
    return (which == 0 ? g_old : which == 1 ? g_new : g_ids).c_str();
}
