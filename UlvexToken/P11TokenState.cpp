// Process-wide state of the P11_TOKEN_ interface.
#include "P11TokenState.h"

// Holds one event position for the whole process, read and written through accessors that take the
// same mutex, created on the first StateLock call.
uint32_t g_u32EventOffset = 0;

namespace p11token {

std::mutex& StateLock() {
    static std::mutex lock;
    return lock;
}

uint32_t EventOffset() {
    std::lock_guard<std::mutex> guard(StateLock());
    return g_u32EventOffset;
}

void SetEventOffset(uint32_t offset) {
    std::lock_guard<std::mutex> guard(StateLock());
    g_u32EventOffset = offset;
}

void DropObjectCache(uint32_t, uint32_t) {}

}  // namespace p11token
