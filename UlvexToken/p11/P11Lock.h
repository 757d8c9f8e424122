// The token library's one process-wide lock over the object list, its search state, the cipher
// context and the event offset. Never hold it across a wait on the monitor or a dialog.
#pragma once
#include <mutex>

namespace Ulvex {

std::recursive_mutex& P11Lock();
using P11Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace Ulvex
