// The shared trace log is readable by every local user: after a login, a private object written and
// read back through the installed token library leaves none of its bytes in it, neither from the
// token library's trace of commands and replies nor from the monitor's, while a public object's
// bytes do show (the trace would catch them).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "QbxTrace.h"
#include "QbxTraceCategories.h"
#include "Stack.h"
#include "Thrown.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The motif repeated to length, so that any 16-byte trace line of its bytes holds a rotation of it twice.
Bytes Pattern(const Bytes& motif, size_t length) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = motif[i % motif.size()];
    return out;
}

// Whether the trace text shows eight bytes of the motif in a row, as the dumps write bytes ("%02X ").
bool Shows(const std::string& trace, const Bytes& motif) {
    for (size_t start = 0; start < motif.size(); ++start) {
        std::string run;
        char hex[4];
        for (size_t i = 0; i < 8; ++i) {
            std::snprintf(hex, sizeof hex, "%02X ", motif[(start + i) % motif.size()]);
            run += hex;
        }
        run.pop_back();  // the last byte of a line has its line feed after the space
        if (trace.find(run) != std::string::npos) return true;
    }
    return false;
}

TEST(TraceLog, APrivateObjectsBytesStayOutOfTheSharedTrace) {
    ulvex::test::Stack stack;
    const ulvex::test::PluggedKey key = stack.plug();
    ASSERT_NE(key.slot, 0u);
    const std::string token = "libJ6Token_VARNO.so";
    auto login = stack.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t)>(token, "UlvexT_Login");
    auto logout = stack.fn<long(uint32_t, uint32_t)>(token, "UlvexT_Logout");
    auto create = stack.fn<long(uint32_t, uint32_t, uint32_t*, uint8_t*, uint32_t, uint32_t)>(token, "UlvexT_CreateObject");
    auto read = stack.fn<long(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*)>(token, "UlvexT_ReadObject");

    const Bytes secretMotif{0xC0, 0xFF, 0xEE, 0x5A, 0x17}, publicMotif{0xB1, 0x6B, 0x00, 0xB5};
    Bytes secret = Pattern(secretMotif, 300), open = Pattern(publicMotif, 40);
    uint8_t pin[] = "12345678";
    ASSERT_EQ(ulvex::test::statusOf([&] { return login(key.slot, 2, pin, 8); }), 0u);
    uint32_t privateIndex = 0, publicIndex = 0;
    ASSERT_EQ(ulvex::test::statusOf([&] { return create(key.slot, 1, &privateIndex, secret.data(), 300, 0); }), 0u);
    ASSERT_EQ(ulvex::test::statusOf([&] { return create(key.slot, 0, &publicIndex, open.data(), 40, 0); }), 0u);
    Bytes back(300);
    uint32_t length = 300;
    ASSERT_EQ(ulvex::test::statusOf([&] { return read(key.slot, 1, privateIndex, back.data(), &length); }), 0u);
    EXPECT_EQ(back, secret);
    EXPECT_EQ(ulvex::test::statusOf([&] { return logout(key.slot, 0); }), 0u);

    std::ifstream in(QBX::CTraceFileAndLineInfo::TraceFilePath(QBX::kTraceToken));
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    // Both writers traced this exchange: the token library and the monitor's per-key socket.
    ASSERT_NE(trace.find("Recv Data From Slot id :" + std::to_string(key.slot)), std::string::npos);
    ASSERT_NE(trace.find("Device Socket Slot:" + std::to_string(key.slot) + " Socket Send Data"), std::string::npos);
    EXPECT_TRUE(Shows(trace, publicMotif)) << "a public object's bytes are traced as before";
    EXPECT_FALSE(Shows(trace, secretMotif)) << "the private object's bytes reached the trace log";
    EXPECT_TRUE(stack.unplugAll());
}

}  // namespace
