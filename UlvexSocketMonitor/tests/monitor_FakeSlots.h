// A slot table without keys for dispatch tests and the fuzz target: every open succeeds unless
// failOpen says otherwise, slots are numbered like the real table (lowest free id first).
#pragma once
#include <functional>
#include <map>
#include <string>

#include "MonitorSlots.h"

struct FakeSlots : IMonitorSlots {
    std::map<uint32_t, std::string> open;  // slot -> device name
    std::function<bool(const std::string&)> failOpen = [](const std::string&) { return false; };

    uint32_t AppendDev(const std::string& name, uint32_t* slot) override {
        if (failOpen(name)) return 0xE011FFFF;
        uint32_t s = 1;
        while (open.count(s)) ++s;
        open[s] = name;
        *slot = s;
        return 0;
    }
    uint32_t RemoveDev(const std::string& name, uint32_t* slot) override {
        *slot = 0;
        for (auto it = open.begin(); it != open.end();) {
            if (it->second == name) {
                *slot = it->first;
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        return 0;
    }
    std::vector<uint32_t> GetAllSlotID() override {
        std::vector<uint32_t> ids;
        for (auto& s : open) ids.push_back(s.first);
        return ids;
    }
    bool IsExistSlot(uint32_t slot) override { return open.count(slot) != 0; }
    bool IsExistDev(const std::string& name) override {
        for (auto& s : open)
            if (s.second == name) return true;
        return false;
    }
};
