// Process-wide state of the P11_TOKEN_ interface: the event offset and the lock that guards it.
#pragma once
#include <cstdint>

#include "P11Lock.h"

// The event-ring position from which the next P11_TOKEN_WaitEvent continues.
extern "C" uint32_t g_u32EventOffset;

namespace Ulvex {
class CP11ObjectList;
}

namespace p11token {

// The process's object list, bound to the key through the UlvexT_ functions.
Ulvex::CP11ObjectList& Objects();

// The offset under P11Lock(), which is never held across a wait on the monitor.
uint32_t EventOffset();
void SetEventOffset(uint32_t offset);
// Drops the cached objects of a slot (0 = all) of the given types.
void DropObjectCache(uint32_t slot, uint32_t types);

}  // namespace p11token
