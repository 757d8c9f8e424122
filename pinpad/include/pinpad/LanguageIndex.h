// The key's own language numbering (its language-index field and device parameter 23) against the
// LCIDs of the dialogs, for every caller that hands a key's language to the PIN pad.
#pragma once
#include <cstdint>

namespace pinpad {

struct LanguageIndexRow {
    uint32_t index;
    uint32_t lcid;
};
inline constexpr LanguageIndexRow kLanguageIndexes[] = {{0, 2052}, {1, 1033}, {2, 1028}};

inline bool isLanguageIndex(uint32_t index) {
    for (const auto& row : kLanguageIndexes)
        if (row.index == index) return true;
    return false;
}

// 1033 for an index not in the table.
inline uint32_t lcidOfIndex(uint32_t index) {
    for (const auto& row : kLanguageIndexes)
        if (row.index == index) return row.lcid;
    return 1033;
}

// 1 for an LCID not in the table.
inline uint32_t indexOfLcid(uint32_t lcid) {
    for (const auto& row : kLanguageIndexes)
        if (row.lcid == lcid) return row.index;
    return 1;
}

}  // namespace pinpad
