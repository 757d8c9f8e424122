#include "Apdu.h"

namespace keysim {

bool Apdu::parse(const std::vector<uint8_t>& b, Apdu& a) {
    a = Apdu();
    const size_t n = b.size();
    if (n < 4) return false;
    a.cla = b[0];
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    if (n == 4) return true;  // case 1
    if (n == 5) {             // case 2, short Le
        a.hasLe = true;
        a.le = b[4] ? b[4] : 256;
        return true;
    }
    if (b[4] != 0) {  // short Lc
        const size_t lc = b[4];
        if (n == 5 + lc || n == 6 + lc) {
            a.data.assign(b.begin() + 5, b.begin() + 5 + lc);
            if (n == 6 + lc) {
                a.hasLe = true;
                a.le = b[n - 1] ? b[n - 1] : 256;
            }
            return true;
        }
        return false;
    }
    // Extended: 00 followed by a 16-bit length.
    if (n < 7) return false;
    a.extended = true;
    const size_t len = (size_t(b[5]) << 8) | b[6];
    if (n == 7) {  // case 2E
        a.hasLe = true;
        a.le = len ? uint32_t(len) : 65536;
        return true;
    }
    if (len == 0) return false;
    if (n == 7 + len || n == 9 + len) {
        a.data.assign(b.begin() + 7, b.begin() + 7 + len);
        if (n == 9 + len) {
            const uint32_t le = (uint32_t(b[n - 2]) << 8) | b[n - 1];
            a.hasLe = true;
            a.le = le ? le : 65536;
        }
        return true;
    }
    return false;
}

}  // namespace keysim
