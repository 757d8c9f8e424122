// Process-wide state of the P11_TOKEN_ interface.
#include "P11TokenState.h"

uint32_t g_u32EventOffset = 0;

namespace p11token {

uint32_t EventOffset() {
    Ulvex::P11Guard guard(Ulvex::P11Lock());
    return g_u32EventOffset;
}

void SetEventOffset(uint32_t offset) {
    Ulvex::P11Guard guard(Ulvex::P11Lock());
    g_u32EventOffset = offset;
}

}  // namespace p11token
