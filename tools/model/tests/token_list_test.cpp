// The tools app's token list and items without a key: replacement and iteration of the list,
// the numbering of certificate entries and the clear flag, the texts of the configuration, and
// the PIN check's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CUlvexTokenList.h"
#include "NameRecords.h"
#include "PinCheck.h"
#include "pinpad/LanguageIndex.h"

namespace {

using UlvexTools::CUlvexCertItem;
using UlvexTools::CUlvexTokenItem;
using UlvexTools::CUlvexTokenList;

// Copies each text without its NUL and clips it to the field. The zeroed structure ends a shorter
// text; one that fills the field has no NUL at all.
_S_DEV_CONFIG Config(const char* label, const char* serial) {
    _S_DEV_CONFIG c{};
    std::memcpy(c.label, label, std::min(std::strlen(label), sizeof c.label));
    std::memcpy(c.serialCopy, serial, std::min(std::strlen(serial), sizeof c.serialCopy));
    return c;
}

// Key and slot are the same number here, as in the manager's loads.
TEST(ToolsTokenList, AddReplacesTheSlotsItemAndIterationVisitsEachOnce) {
    CUlvexTokenList list;
    EXPECT_EQ(list.First(), nullptr);
    for (uint32_t slot : {1u, 2u, 3u}) list.Add(slot, slot, Config("k", "HVR"));
    CUlvexTokenItem* old = list.Lookup(2);
    // The old item gets an entry so that the replacement can be told by its count of 0; the
    // address alone would prove little, since a new item may reuse it. The old pointer is dead
    // after the next Add.
    old->AddCertItem("c", 2, nullptr, 0, nullptr, 0, 1, 1, 1, 0);
    CUlvexTokenItem* fresh = list.Add(2, 2, Config("new", "HVR"));
    EXPECT_EQ(list.Lookup(2), fresh);
    EXPECT_EQ(fresh->GetCertNum(), 0u) << "the replacement starts without the old entries";
    EXPECT_EQ(list.GetCount(), 3u);

    std::set<uint32_t> seen;
    // insert reports false for a slot met before, so a second visit fails the test. The set leaves
    // the order open, because the list iterates in bin order and not by slot.
    for (CUlvexTokenItem* item = list.First(); item; item = list.Next()) EXPECT_TRUE(seen.insert(item->GetSlotID()).second);
    EXPECT_EQ(seen, (std::set<uint32_t>{1, 2, 3}));
    // Asking again after the end still gives null and does not start over.
    EXPECT_EQ(list.Next(), nullptr);

    list.Remove(2);
    // Slot 9 was never added: removing it must change nothing, so the count goes from 3 to 2 only.
    list.Remove(9);
    EXPECT_EQ(list.Lookup(2), nullptr);
    EXPECT_EQ(list.GetCount(), 2u);
    list.RemoveAll();
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.GetCount(), 0u);
}

// The flag is 1 as soon as one entry lacks its certificate, and CheckTokenNeedClear both returns
// it and stores it in the token info.
TEST(ToolsTokenItem, EntriesAreNumberedFromOneAndTheFlagFollowsTheMissingCertificates) {
    CUlvexTokenItem item(5, Config("", ""));
    EXPECT_EQ(item.CheckTokenNeedClear(), 0) << "no entries";
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x07};
    const unsigned char pub[] = {1, 2, 3};
    item.AddCertItem("{A}", 1, der, sizeof der, pub, sizeof pub, 3, 1, 1, 1);
    EXPECT_EQ(item.CheckTokenNeedClear(), 0) << "every entry has its certificate";
    item.AddCertItem("{A}", 2, nullptr, 0, pub, sizeof pub, 4, 2, 1, 0);
    EXPECT_EQ(item.CheckTokenNeedClear(), 1);
    EXPECT_EQ(item.GetTokenInfo()->needClear, 1);
    // Both entries count, but only the first has a certificate: 2 in all, 1 valid.
    EXPECT_EQ(item.GetCertNum(), 2u);
    EXPECT_EQ(item.GetValidCertCount(), 1u);
    // Valid numbers run from 1 to the count, so with two entries both 0 and 3 give null.
    EXPECT_EQ(item.GetCertItem(0), nullptr);
    EXPECT_EQ(item.GetCertItem(3), nullptr);

    const CUlvexCertItem* first = item.GetCertItem(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->m_name), "{A}");
    EXPECT_STREQ(first->m_szName, "{A}");
    EXPECT_EQ(first->m_cert, std::vector<unsigned char>(der, der + sizeof der));
    EXPECT_EQ(first->m_pub, std::vector<unsigned char>(pub, pub + sizeof pub));
    EXPECT_EQ(first->m_keyIndex, 3u);
    EXPECT_EQ(item.GetCertItem(2)->m_certLen, 0u);
    EXPECT_EQ(item.GetCertItem(2)->m_algorithm, 2u);

    // A name longer than its copy's room is cut there, NUL-ended; the string keeps it whole.
    const std::string longName(300, 'n');
    const CUlvexCertItem* cut = item.AddCertItem(longName.c_str(), 2, nullptr, 0, nullptr, 0, 0, 1, 1, 0);
    // The 300 characters are cut to 255, while m_name below still reports 300.
    EXPECT_EQ(std::strlen(cut->m_szName), 255u);
    EXPECT_EQ(cut->m_name.GetLength(), 300);
    // Number 3, null above, now names the third entry, and AddCertItem returned that same stored
    // object.
    EXPECT_EQ(item.GetCertItem(3), cut);
}

// Goes through the item's constructor, so the texts are read back from the item's own token info
// and not from the configuration passed in.
TEST(ToolsTokenInfo, LabelAndSerialAreTextWithoutTrailingSpace) {
    struct Case {
        const char* label;
        const char* serial;
        const char* wantLabel;
        const char* wantSerial;
    };
    const Case cases[] = {
        {"my key   ", "HVR0000000001   ", "my key", "HVR0000000001"},
        {"", "", "", ""},
        {"工资卡", "0123456789ABCDEF", "工资卡", "0123456789ABCDEF"},
        // All 32 label bytes used: no NUL inside the field, the text ends at the field.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "S", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "S"},
    };
    for (const Case& c : cases) {
        CUlvexTokenItem item(1, Config(c.label, c.serial));
        EXPECT_EQ(std::string(item.GetTokenInfo()->GetLabel()), c.wantLabel);
        EXPECT_EQ(std::string(item.GetTokenInfo()->GetSerialNum()), c.wantSerial);
    }
}

TEST(ToolsNameRecords, OnlyWholeRecordsInsideTheBufferAreWalked) {
    using Bytes = std::vector<unsigned char>;
    // Eight bytes: the first record takes 0 to 4 (2 + 3), the second 5 to 7 (2 + 1).
    const Bytes two{0, 3, 'a', 'b', 'c', 0, 1, 'd'};
    struct Case {
        const char* what;
        Bytes data;
        uint64_t length, capacity;
        std::vector<std::string> names;
    };
    // With length 7 the second record's prefix still fits at offset 5, but its size 1 exceeds the
    // 7 - 5 - 2 = 0 bytes left, so the walk stops after "abc". Length 5000 is held to the capacity
    // of 8 and finds both. In the three-byte case the empty name moves the offset to 2, where one
    // byte is too few for a prefix.
    const Case cases[] = {
        {"two records", two, two.size(), two.size(), {"abc", "d"}},
        {"length short of the second", two, 7, two.size(), {"abc"}},
        {"length beyond the buffer", two, 5000, two.size(), {"abc", "d"}},
        {"capacity cuts the second", two, two.size(), 7, {"abc"}},
        {"a record longer than what is left", {0, 9, 'x', 'y'}, 4, 4, {}},
        {"an empty name, then a dangling length byte", {0, 0, 0}, 3, 3, {""}},
        {"the largest length", {0xFF, 0xFF, 'z'}, 3, 3, {}},
        {"nothing", {}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        UlvexTools::WalkNameRecords(c.data.data(), c.length, c.capacity, [&](const std::string& n) { seen.push_back(n); });
        EXPECT_EQ(seen, c.names) << c.what;
    }
}

TEST(ToolsPinCheck, ResultsAndLanguages) {
    // The first four pairs cover success and the three translated codes. The rest must come back
    // unchanged, among them 0xE0110013, a wrong PIN with 3 tries left, and 0xE0110010, with none.
    const std::pair<uint32_t, uint32_t> results[] = {
        {0, 0}, {0xFFFFFF9C, 22}, {0x8010002E, 15}, {0xE011000F, 16},
        {0xE0110013, 0xE0110013}, {0xE0110010, 0xE0110010}, {0xE011FFFF, 0xE011FFFF}, {1, 1}};
    for (const auto& [in, out] : results) EXPECT_EQ(UlvexTools::MapPinpadResult(in), out) << std::hex << in;
    // Indexes 0 to 2 have their own LCID and others fall back to 1033. Even 2052 does, since the
    // argument is read as an index and never as an LCID.
    const std::pair<uint32_t, uint32_t> languages[] = {{0, 2052}, {1, 1033}, {2, 1028}, {3, 1033}, {2052, 1033}};
    for (const auto& [index, lcid] : languages) EXPECT_EQ(pinpad::lcidOfIndex(index), lcid) << index;
}

}  // namespace
