// Fuzzes the wire form of distributed notifications (what a peer process sends) and the
// checked formats of localised texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/CheckedFormat.h"
#include "platform/ui/DistributedNotificationCenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    using ulvex::ui::DistributedNotificationCenter;
    if (auto note = DistributedNotificationCenter::decode(bytes)) {
        // What decodes must encode back to the same bytes.
        if (DistributedNotificationCenter::encode(*note) != bytes) __builtin_trap();
    }
    ulvex::ui::formatInt(bytes, -1234567890123LL);
    ulvex::ui::formatText(bytes, "6-20");
    return 0;
}
