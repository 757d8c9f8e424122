// The rules a new PIN must pass: codes in their order of precedence and the messages' keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LanguageFixture.h"
#include "rules/CBYTEList.h"
#include "rules/CPinStrength.h"
#include "rules/PinPassword.h"
#include "rules/PinRuleMessages.h"

namespace {

int StrengthOf(const char* pin) {
    CBYTEList list;
    getPassword(list, pin);
    return CPinStrength::GetStrength(list);
}

struct RuleCase {
    const char* pin;
    int code;
};

TEST(PinRules, CodesInOrderOfPrecedence) {
    const RuleCase cases[] = {
        {"", 3},
        {"aaaaa", 3},  // too short wins over all-equal
        {"admin", 3},  // a common entry shorter than 6 is refused for its length
        {"aaaaaa", 7},
        {"000000", 7},  // common, but caught as all-equal first
        {"11111111", 7},
        {"123456", 5},
        {"abcdef", 5},  // ascending and common: ascending
        {"12345678", 5},
        {"654321", 6},
        {"fedcba", 6},
        {"p@ssword", 9},
        {"P@ssword", 1},  // the list compares exactly, case included
        {"abcabc", 9},
        {"abcabca", 1},  // longer than the entry
        {"abcab", 3},
        {"112233", 9},
        {"5201314", 9},
        {"iloveyou", 9},
        {"123457", 1},  // ascending start, different end
        {"123454", 1},
        {"135790", 1},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 1},  // three characters, six bytes: length counts bytes
        {"/01234", 5},                    // byte values, not only digits or letters
    };
    for (const RuleCase& c : cases) EXPECT_EQ(StrengthOf(c.pin), c.code) << '"' << c.pin << '"';
}

TEST(PinRules, GetPasswordKeepsBytesInOrderAndRulesLeaveThemAlone) {
    CBYTEList list;
    getPassword(list, "a1\xff");
    getPassword(list, nullptr);
    getPassword(list, "");
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(CPinStrength::GetStrength(list), 3);
    std::string bytes;
    for (QBX::POSITION pos = list.GetList().GetHeadPosition(); pos;) bytes.push_back(char(*list.GetList().GetNext(pos)));
    EXPECT_EQ(bytes, "a1\xff");
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    getPassword(list, "qwerty");  // the list is usable again after being emptied
    EXPECT_EQ(CPinStrength::GetStrength(list), 9);
}

TEST(PinRules, MessageKeysAndRefusal) {
    const struct {
        int code;
        const char* key;
    } cases[] = {
        {3, "PAD_INPUT_PIN_LESS_8"},   {4, "PAD_INPUT_PIN_NOT_C_INT"}, {5, "PAD_INPUT_PIN_STEP_INT"},
        {6, "PAD_INPUT_PIN_STEP_C"},   {7, "PAD_INPUT_PIN_SAME_INT"},  {8, "PAD_INPUT_PIN_SAME_C"},
        {9, "PAD_INPUT_PIN_COMMON"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(PinRuleMessageKey(c.code), nullptr) << c.code;
        EXPECT_STREQ(PinRuleMessageKey(c.code), c.key);
        EXPECT_TRUE(CPinStrength::IsRefused(c.code));
    }
    for (int code : {0, 1, 2, 10, -3}) {
        EXPECT_EQ(PinRuleMessageKey(code), nullptr) << code;
        EXPECT_FALSE(CPinStrength::IsRefused(code)) << code;
    }
}

// Every key the rules name has a text in each installed language, so no refusal shows blank.
TEST(PinRules, EveryMessageHasATextInEachLanguage) {
    j6test::LanguageRoot root;
    for (const char* lang : {"2052", "1028", "1033"}) {
        for (int code = 3; code <= 9; code++) EXPECT_NE(PinRuleMessage(code, std::string(lang)), "") << lang << " " << code;
        EXPECT_EQ(PinRuleMessage(1, std::string(lang)), "");
    }
    EXPECT_NE(PinRuleMessage(5, std::string("1033")), PinRuleMessage(5, std::string("2052")));
}

}  // namespace
