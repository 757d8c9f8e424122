// The bridge's handling of a page's request: any bytes as the "param" text, read by every operation
// of the host's table (over stand-in exports that check the buffers they are given), and the
// dictionary's way through the property list and back.
#include <cstddef>
#include <cstdint>

#include "SignStubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<bridge::Operation> ops = hostapp::signOperations(fuzzstubs::stubs());
    const bridge::json args = bridge::json::parse(data, data + size, nullptr, false);
    if (args.is_discarded()) return 0;
    if (args.is_object())
        for (const bridge::Operation& op : ops) op.run(args);
    if (auto p = bridge::toPlist(args)) bridge::toJson(*p).dump(-1, ' ', false, bridge::json::error_handler_t::replace);
    return 0;
}
