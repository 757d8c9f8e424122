// Replies of the monitor and the key, fed to the command layer one message per exchange: the
// input is a list of [u16 length][reply] records, answered in order; when they run out the
// peer closes. Every command below must end with a result or an exception, never a fault.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sys/socket.h>
#include <unistd.h>

#include "QbxException.h"
#include "UlvexSocketIns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    size_t at = 0;
    int messages = 0;
    while (at + 2 <= size && messages < 64) {
        size_t n = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        if (n == 0) n = 1;  // a zero-length message would read as the peer closing
        if (at + n > size) break;
        if (send(fds[1], data + at, n, 0) < 0) break;
        at += n;
        ++messages;
    }
    shutdown(fds[1], SHUT_WR);

    CUlvexSocketIns conn(static_cast<unsigned int>(fds[0]));
    auto run = [](auto f) {
        try {
            f();
        } catch (const QBX::CQbxException&) {
        }
    };
    _S_DEV_CONFIG config{};
    unsigned char buf[600];
    unsigned int n = 4, offset = 0;
    unsigned int ids[4];
    _ULVEX_EVENT_INFO record;
    run([&] { conn.Ulvex_GetReaderList(ids, &n); });
    run([&] { conn.Ulvex_ContextInit(&offset); });
    run([&] { conn.Ulvex_WaitForEvent(1, 0, &record, &offset); });
    run([&] { conn.Ulvex_LoadConfig(&config, 1); });
    run([&] { conn.GetLoginState(); });
    for (unsigned int id : {5u, 13u, 15u, 19u, 23u, 25u, 203u}) {
        std::memset(buf, 0, sizeof buf);
        buf[0] = 8;
        run([&] { conn.Ulvex_DeviceParam(&config, id, buf, sizeof buf); });
    }
    run([&] {
        unsigned char hash[256];
        unsigned int hl = sizeof hash;
        unsigned char sig[256] = {0};
        conn.Ulvex_RsaVerify(1, 0x10000, sig, 256, hash, &hl);
    });
    run([&] {
        unsigned char hash[20] = {0};
        unsigned int hl = 20;
        unsigned char sig[128] = {0};
        conn.Ulvex_RsaVerify(1, 0, sig, 128, hash, &hl);
    });
    run([&] {
        unsigned char out[768];
        unsigned int ol = sizeof out;
        conn.Ulvex_ExportPairKey(1, 0x20000, out, &ol);
    });
    run([&] {
        unsigned char out[16];
        conn.Ulvex_GetRandBytes(out, sizeof out);
    });
    close(fds[1]);
    conn.ClientCloseSession();
    return 0;
}
