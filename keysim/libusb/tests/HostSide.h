// The host side of the three transports, written for the tests from the framing the key expects:
// what a monitor sends and checks, over the real libusb interface.
#pragma once
#include <libusb.h>

#include <cstring>
#include <vector>

namespace hostside {

using Bytes = std::vector<uint8_t>;

struct Opened {
    libusb_device_handle* handle = nullptr;
    uint8_t in = 0, out = 0;
    int interface = -1;
    uint32_t sequence = 0;
};

// First interface of the class: its endpoints (first in, second out), open, detach, claim.
inline int connect(libusb_device* dev, int cls, Opened& o) {
    libusb_config_descriptor* cfg = nullptr;
    int rc = libusb_get_config_descriptor(dev, 0, &cfg);
    if (rc) return rc;
    for (int i = 0; i < cfg->bNumInterfaces && o.interface < 0; ++i) {
        const libusb_interface_descriptor& alt = cfg->interface[i].altsetting[0];
        if (alt.bInterfaceClass == cls && alt.bNumEndpoints >= 2) {
            o.in = alt.endpoint[0].bEndpointAddress;
            o.out = alt.endpoint[1].bEndpointAddress;
            o.interface = alt.bInterfaceNumber;
        }
    }
    libusb_free_config_descriptor(cfg);
    if (o.interface < 0) return LIBUSB_ERROR_NO_DEVICE;
    if ((rc = libusb_open(dev, &o.handle))) return rc;
    if (cls != 11) libusb_detach_kernel_driver(o.handle, o.interface);
    if ((rc = libusb_claim_interface(o.handle, o.interface))) {
        libusb_close(o.handle);
        o.handle = nullptr;
    }
    return rc;
}

inline void disconnect(Opened& o) {
    if (!o.handle) return;
    libusb_release_interface(o.handle, o.interface);
    libusb_close(o.handle);
    o.handle = nullptr;
}

inline int hidTransmit(Opened& o, const Bytes& cmd, Bytes& resp, size_t capacity = 4096) {
    int n = 0, rc;
    for (size_t pos = 0, seq = 0; pos < cmd.size(); ++seq) {
        const size_t count = std::min<size_t>(60, cmd.size() - pos);
        uint8_t p[64] = {};
        p[0] = static_cast<uint8_t>(((cmd.size() >> 8) & 0x1F) | (pos + count == cmd.size() ? 0x80 : 0));
        p[1] = cmd.size() & 0xFF;
        p[2] = static_cast<uint8_t>(seq);
        p[3] = static_cast<uint8_t>(count);
        std::memcpy(p + 4, cmd.data() + pos, count);
        if ((rc = libusb_bulk_transfer(o.handle, o.out, p, 64, &n, 0))) return rc;
        pos += count;
    }
    for (;;) {
        resp.clear();
        size_t total = 0;
        for (;;) {
            uint8_t p[64];
            if ((rc = libusb_bulk_transfer(o.handle, o.in, p, 64, &n, 0))) return rc;
            if (p[2] == 0) total = (p[0] & 0x7F) * 256 + p[1];
            if (total > capacity) return LIBUSB_ERROR_NO_MEM;
            if (p[3] > 60 || resp.size() + p[3] > total) return LIBUSB_ERROR_NO_MEM;
            resp.insert(resp.end(), p + 4, p + 4 + p[3]);
            if (resp.size() == total || (p[0] & 0x80)) break;
        }
        if (resp.size() != total) return LIBUSB_ERROR_OTHER;
        if (!(resp.size() == 1 && resp[0] == 0x60)) return 0;  // the busy answer: read again
    }
}

inline Bytes cbw(uint32_t tag, uint32_t length, uint8_t flags, uint8_t op) {
    Bytes c(31, 0);
    std::memcpy(c.data(), "USBC", 4);
    for (int i = 0; i < 4; ++i) {
        c[4 + i] = (tag >> (8 * i)) & 0xFF;
        c[8 + i] = (length >> (8 * i)) & 0xFF;
    }
    c[12] = flags;
    c[14] = 6;
    c[15] = op;
    return c;
}

// Both status wrappers are kept for the caller to examine.
inline int botTransmit(Opened& o, const Bytes& cmd, Bytes& resp, Bytes cswOut[2], size_t capacity = 4096) {
    int n = 0, rc;
    const uint32_t tag = ++o.sequence;
    Bytes w = cbw(tag, static_cast<uint32_t>(cmd.size()), 0x00, 0xF1);
    Bytes data = cmd;
    uint8_t csw[20];
    auto readCsw = [&](int i) {
        int r = libusb_bulk_transfer(o.handle, o.in, csw, sizeof csw, &n, 0);
        if (r) return r;
        cswOut[i].assign(csw, csw + n);
        return (n == 13 && std::memcmp(csw, "USBS", 4) == 0 && csw[12] == 0) ? 0 : LIBUSB_ERROR_OTHER;
    };
    if ((rc = libusb_bulk_transfer(o.handle, o.out, w.data(), 31, &n, 0))) return rc;
    if ((rc = libusb_bulk_transfer(o.handle, o.out, data.data(), static_cast<int>(data.size()), &n, 0))) return rc;
    if ((rc = readCsw(0))) return rc;
    w = cbw(tag, static_cast<uint32_t>(capacity & 0xFFFF), 0x80, 0xF2);
    if ((rc = libusb_bulk_transfer(o.handle, o.out, w.data(), 31, &n, 0))) return rc;
    Bytes buf(capacity);
    if ((rc = libusb_bulk_transfer(o.handle, o.in, buf.data(), static_cast<int>(capacity), &n, 0))) return rc;
    resp.assign(n > 2 ? buf.begin() + 2 : buf.begin(), n > 2 ? buf.begin() + n : buf.begin());
    return readCsw(1);
}

// CCID: three time-outs in a row are retried, the fourth is returned; notices of length 0 are skipped.
inline int ccidTransmit(Opened& o, const Bytes& cmd, Bytes& resp, unsigned timeout = 500) {
    Bytes msg{0x6F};
    for (int i = 0; i < 4; ++i) msg.push_back((cmd.size() >> (8 * i)) & 0xFF);
    msg.insert(msg.end(), {0, static_cast<uint8_t>(++o.sequence), 0, 0, 0});
    msg.insert(msg.end(), cmd.begin(), cmd.end());
    int n = 0, rc;
    for (size_t pos = 0; pos < msg.size(); pos += n)
        if ((rc = libusb_bulk_transfer(o.handle, o.out, msg.data() + pos, static_cast<int>(msg.size() - pos), &n, timeout)))
            return rc;
    Bytes buf(8106);
    size_t got = 0;
    int timeouts = 0;
    for (;;) {
        rc = libusb_bulk_transfer(o.handle, o.in, buf.data() + got, static_cast<int>(buf.size() - got), &n, timeout);
        if (rc == LIBUSB_ERROR_TIMEOUT && ++timeouts <= 3) continue;
        if (rc) return rc;
        got += n;
        if (got < 10) continue;
        const uint32_t len = buf[1] | (buf[2] << 8) | (buf[3] << 16) | (static_cast<uint32_t>(buf[4]) << 24);
        if (len == 0) {  // time extension: drop the notice
            got -= 10;
            std::memmove(buf.data(), buf.data() + 10, got);
            continue;
        }
        if (len > buf.size() - 10) return LIBUSB_ERROR_OVERFLOW;
        if (got >= len + 10) {
            resp.assign(buf.begin() + 10, buf.begin() + 10 + len);
            return 0;
        }
    }
}

}  // namespace hostside
