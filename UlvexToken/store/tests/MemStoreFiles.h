// The store's three card files in memory, sized as on the simulated key, with a log of the
// operations and an optional failure of the n-th update.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TokenStoreFiles.h"
#include "UlvexStatus.h"

// Read and Update share one path: Pick makes a nonzero fid the selected file, File logs the access
// and finds the bytes, and only then can the operation be refused, so an access out of range still
// shows in the log.
class CMemStoreFiles : public CTokenStoreFiles {
public:
    struct Op {
        char kind;  // 'S', 'R', 'U'
        unsigned int fid, offset, length;
    };

    CMemStoreFiles() {
        files[0xA312].assign(256, 0);
        files[0xA313].assign(15360, 0);
        files[0xA314].assign(17408, 0);
        files[0xA316].assign(4096, 0);
    }
    uint32_t Select(unsigned int fid) override {
        log.push_back({'S', fid, 0, 0});
        // A failed select is logged but keeps the previous selection.
        if (!files.count(fid)) return Ulvex::SwStatus(0x6A82);
        selected = fid;
        return 0;
    }
    uint32_t Read(unsigned int fid, unsigned int offset, unsigned int length, unsigned char* out) override {
        if (uint32_t r = Pick(fid)) return r;
        std::vector<unsigned char>* f = File('R', offset, length);
        if (!f) return Ulvex::SwStatus(0x6986);
        // Summed in 64 bits so a huge offset cannot wrap around; on the 256-byte file, 250 + 6
        // passes and 250 + 7 is refused.
        if (uint64_t(offset) + length > f->size()) return Ulvex::SwStatus(0x6B00);
        std::memcpy(out, f->data() + offset, length);
        return 0;
    }
    uint32_t Update(unsigned int fid, unsigned int offset, unsigned int length, const unsigned char* data) override {
        if (uint32_t r = Pick(fid)) return r;
        std::vector<unsigned char>* f = File('U', offset, length);
        if (!f) return Ulvex::SwStatus(0x6986);
        // Set to 2, the first update lowers it to 1 and goes on, the second reaches 0 and fails
        // with nothing written; later updates work again.
        if (failUpdate && --failUpdate == 0) return Ulvex::SwStatus(0x6F00);
        if (uint64_t(offset) + length > f->size()) return Ulvex::SwStatus(0x6B00);
        std::memcpy(f->data() + offset, data, length);
        return 0;
    }
    std::vector<Op> Ops(char kind, unsigned int fid) const {
        std::vector<Op> r;
        for (const Op& o : log)
            if (o.kind == kind && o.fid == fid) r.push_back(o);
        return r;
    }

    std::map<unsigned int, std::vector<unsigned char>> files;
    std::vector<Op> log;  // reads and updates name the file they acted on
    unsigned int selected = 0;
    unsigned int failUpdate = 0;  // n > 0: the n-th update from now fails

private:
    uint32_t Pick(unsigned int fid) {
        if (!fid) return 0;
        const uint32_t r = Select(fid);
        // Drops the entry Select just logged, even on failure, so 'S' entries stand only for
        // direct Select calls.
        log.pop_back();
        return r;
    }
    std::vector<unsigned char>* File(char kind, unsigned int offset, unsigned int length) {
        // Logs the selected file, since the caller's fid may be 0.
        log.push_back({kind, selected, offset, length});
        auto it = files.find(selected);
        return it == files.end() ? nullptr : &it->second;
    }
};
