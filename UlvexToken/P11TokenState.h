// Process-wide state of the P11_TOKEN_ interface: the event offset and the lock that guards it.
#pragma once
#include <cstdint>
#include <mutex>

// The event-ring position from which the next P11_TOKEN_WaitEvent continues.
extern "C" uint32_t g_u32EventOffset;

namespace p11token {

// Guards g_u32EventOffset; never held across a wait on the monitor.
std::mutex& StateLock();
uint32_t EventOffset();
void SetEventOffset(uint32_t offset);
// Drops the cached objects of a slot (0 = all) of the given types; nothing is cached in a
// process that has no object list.
void DropObjectCache(uint32_t slot, uint32_t types);

}  // namespace p11token
