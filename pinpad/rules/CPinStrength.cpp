/*
 * Grades a PIN in one pass that keeps three flags about neighbouring bytes, then compares it with
 * a fixed list. The order of the returns decides which code wins when several rules are broken.
 */
#include "rules/CPinStrength.h"

#include <cstring>

namespace {

const char* const kCommonPins[] = {
    "000000", "111111", "11111111", "112233", "123123", "123321", "123456", "12345678", "654321",
    "666666", "888888", "abcdef",   "abcabc", "abc123", "a1b2c3", "aaa111", "123qwe",   "qwerty",
    "qweasd", "admin",  "password", "p@ssword", "passwd", "iloveyou", "5201314",
};
static_assert(sizeof(kCommonPins) / sizeof(kCommonPins[0]) == 25, "the common-PIN list has 25 entries");

typedef QBX::CQbxList<unsigned char*> ByteList;

bool Equals(const ByteList& bytes, const char* entry) {
    // With equal lengths assured, e cannot run past the entry's terminator in the loop.
    if (std::strlen(entry) != bytes.GetCount()) return false;
    const char* e = entry;
    for (QBX::POSITION pos = bytes.GetHeadPosition(); pos; e++)
        if (*bytes.GetNext(pos) != static_cast<unsigned char>(*e)) return false;
    return true;
}

}  // namespace

// Works on the list in place, so that no further copy of the PIN is made.
int CPinStrength::GetStrength(CBYTEList& list) {
    const ByteList& bytes = list.GetList();
    if (bytes.GetCount() < kMinLength) return PIN_RULE_TOO_SHORT;
    bool same = true, ascending = true, descending = true;
    QBX::POSITION pos = bytes.GetHeadPosition();
    // The length check above guarantees a first byte.
    int previous = *bytes.GetNext(pos);
    while (pos) {
        const int c = *bytes.GetNext(pos);
        // A flag once false stays false: in "123454" the last step from 5 to 4 ends ascending, and
        // descending was lost at the first step.
        same = same && c == previous;
        ascending = ascending && c == previous + 1;
        descending = descending && c == previous - 1;
        previous = c;
    }
    if (same) return PIN_RULE_ALL_SAME;
    if (ascending) return PIN_RULE_ASCENDING;
    if (descending) return PIN_RULE_DESCENDING;
    for (const char* entry : kCommonPins)
        if (Equals(bytes, entry)) return PIN_RULE_COMMON;
    return PIN_RULE_OK;
}
