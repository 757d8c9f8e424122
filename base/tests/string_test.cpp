/*
 * Exercises the string class together with its buffer, trait and file helpers, mostly through
 * tables of cases. The editing tests first make a second string that shares the buffer, then check
 * that it keeps the old text, which proves that an edit forks shared storage. Several tests pass
 * pointers into the string's own text, where writing too early would destroy the input. Failing
 * calls start from a known value, which must still be there afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "QbxString.h"
#include "TestRoot.h"
#include "buffer_support.h"

using QBX::CQbxException;
using QBX::CStringT;

namespace {

// Built from the length, not up to the first NUL, so embedded NUL characters take part in the
// comparisons.
std::string Str(const CStringT& s) { return std::string(s.GetString(), size_t(s.GetLength())); }
// Two strings with the same header address share one buffer.
const QBX::CBufferData* Header(const CStringT& s) { return s.GetBufferObject().GetData(); }

TEST(String, Delete) {
    // A negative index counts as 0 and the count is cut to what is left: index -3 with count 2
    // leaves "cdef". An index past the end or a negative count changes nothing. The INT_MAX rows
    // would overflow a plain index + count. The result is the new length.
    const struct { int index, count; const char* text; int result; } cases[] = {
        {2, 100, "ab", 2}, {10, 1, "abcdef", 6}, {-3, 2, "cdef", 4}, {1, -5, "abcdef", 6},
        {0, 6, "", 0},     {5, 1, "abcde", 5},  {6, 1, "abcdef", 6}, {INT_MAX, INT_MAX, "abcdef", 6},
        {1, INT_MAX, "a", 1}};
    for (auto c : cases) {
        CStringT s("abcdef");
        CStringT other(s);
        EXPECT_EQ(s.Delete(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_EQ(Str(s), c.text);
        EXPECT_EQ(Str(other), "abcdef");
    }
}

TEST(String, Mid) {
    CStringT s("abc");
    // A negative start becomes 0 without shortening the count, so -2 with 2 gives "ab". Only a
    // result that is the whole string shares the buffer; a part, even an empty one, has a header
    // of its own.
    const struct { int first, count; const char* text; bool shares; } cases[] = {
        {0, 100, "abc", true}, {-2, 100, "abc", true}, {1, 1, "b", false}, {5, 1, "", false},
        {-2, 2, "ab", false},  {1, 100, "bc", false},  {3, 1, "", false},  {0, -1, "", false}};
    for (auto c : cases) {
        CStringT m = s.Mid(c.first, c.count);
        EXPECT_EQ(Str(m), c.text) << c.first << "," << c.count;
        EXPECT_EQ(Header(m) == Header(s), c.shares) << c.first << "," << c.count;
    }
    // A new buffer comes from the Clone() of this string's manager.
    qbxtest::PrivateManager pm;
    CStringT p("xyz", 3, &pm.mgr);
    EXPECT_EQ(p.Mid(1, 1).GetBufferObject().GetManager(), &pm.mgr);
}

TEST(String, Replace) {
    // Matches are taken from left to right without overlap, so "aaaa" holds two of "aa". A null
    // replacement deletes the matches, while a null or empty search text matches nothing and
    // returns 0.
    const struct { const char* text; const char* old; const char* repl; const char* result; int n; } cases[] = {
        {"banana", "a", "xy", "bxynxynxy", 3},
        {"aaaa", "aa", "a", "aa", 2},
        {"abab", "ab", "xaby", "xabyxaby", 2},  // the replacement is not searched again
        {"banana", "na", nullptr, "ba", 2},
        {"banana", "", "x", "banana", 0},
        {"banana", nullptr, "x", "banana", 0},
        {"banana", "q", "x", "banana", 0},
        {"", "a", "x", "", 0},
        {"ab", "abc", "x", "ab", 0},
    };
    for (auto c : cases) {
        CStringT s(c.text);
        CStringT other(s);
        EXPECT_EQ(s.Replace(c.old, c.repl), c.n) << c.text << "/" << (c.old ? c.old : "null");
        EXPECT_EQ(Str(s), c.result);
        EXPECT_EQ(Str(other), c.text);
    }
    // The search runs through embedded NUL characters up to the length.
    CStringT z("a", 1, QBX::_qbxBufferManager);
    // The length is given because the appended text starts with a NUL, where a search for its end
    // would stop at once.
    z.Append("\0a", 2);
    EXPECT_EQ(z.Replace("a", "bb"), 2);
    EXPECT_EQ(Str(z), std::string("bb\0bb", 5));
    // Arguments taken from the string itself.
    CStringT self("abcabc");
    // Both arguments point into the buffer being rewritten. Each of the two matches grows from 3
    // to 6 characters, 12 in all, and the arguments must stay readable until the result is
    // complete.
    EXPECT_EQ(self.Replace(self.GetString() + 3, self.GetString()), 2);  // "abc" by "abcabc"
    EXPECT_EQ(Str(self), "abcabcabcabc");
}

TEST(String, TrimRight) {
    // Vertical tab and form feed count as white space too; blanks inside the text stay.
    const struct { const char* text; const char* result; } cases[] = {
        {"ab \t\r\n", "ab"}, {"a b", "a b"}, {"   ", ""}, {"", ""}, {"x\v\f", "x"}};
    for (auto c : cases) {
        CStringT s(c.text);
        CStringT other(s);
        EXPECT_EQ(Str(s.TrimRight()), c.result) << c.text;
        EXPECT_EQ(Str(other), c.text);
    }
}

TEST(String, FormatIntoSharedAndOwnText) {
    CStringT a("original");
    CStringT b(a);
    b.Format("%s-%d", "x", 42);
    EXPECT_EQ(Str(b), "x-42");
    EXPECT_EQ(Str(a), "original");
    // At least 1024 characters are reserved even for a short result.
    EXPECT_GE(b.GetAllocLength(), 1024);

    CStringT self("abc");
    // The arguments are the string's own text, so the output must not overwrite it while it is
    // still being read.
    self.Format("[%s|%s]", self.GetString(), self.GetString());
    EXPECT_EQ(Str(self), "[abc|abc]");

    // Longer than the 1024 reserved: the whole text, also with the string's own text.
    const std::string big(3000, 'q');
    // With the two brackets the result has 3002 characters, well beyond the reserve, and its
    // source is again the string itself.
    CStringT l(big.c_str());
    l.Format("<%s>", l.GetString());
    EXPECT_EQ(Str(l), "<" + big + ">");
    l.Format("%%%s", "");
    EXPECT_EQ(Str(l), "%");

    // The null format is refused before the string is touched, so the old text survives the
    // exception.
    CStringT n("keep");
    try {
        n.Format(nullptr);
        FAIL();
    } catch (const CQbxException& e) {
        EXPECT_EQ(e.GetCode(), QBX::QBX_E_INVALIDARG);
    }
    EXPECT_EQ(Str(n), "keep");
}

TEST(String, SetStringAndAppend) {
    CStringT s("hello");
    s.Append(s.GetString());  // its own text, while the storage moves
    EXPECT_EQ(Str(s), "hellohello");
    s.Append(nullptr);
    // Source and destination overlap here: the second half of the buffer becomes the whole string.
    s.SetString(s.GetString() + 5);
    EXPECT_EQ(Str(s), "hello");
    s.SetString(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s, "");
}

TEST(Traits, HexAndCompare) {
    // Two bytes give four digits. The fifth character must still be '#', which shows that no
    // terminator is written; the array's own final NUL ends the text for the comparison.
    char out[6] = "#####";
    const unsigned char bytes[] = {0x0A, 0xFF};
    QBX::StrTraitQBX::HexStringFromBytes(out, bytes, 2);
    EXPECT_STREQ(out, "0AFF#");

    const struct { const char *a, *b; int sign; } cases[] = {
        {"Abc", "aBC", 0}, {"abc", "abd", -1}, {"abd", "ABC", 1}, {"ab", "abc", -1},
        {"_", "a", 1},  // upper-case forms compared: '_' (0x5F) is above 'A' (0x41)
    };
    for (auto c : cases) {
        // Only the sign is compared, because the size of a non-zero result is not fixed.
        const int r = QBX::ChTraitsCRT<char>::StringCompareIgnore(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
}

TEST(TempStrBuff, Copies) {
    // A length of -1 takes the whole text. With a null source, a length of 3 gives four zero
    // bytes, terminator included, while -1 gives no buffer at all.
    QBX::CTempStrBuff a("hello", -1);
    EXPECT_STREQ(a, "hello");
    QBX::CTempStrBuff b("hello", 2);
    EXPECT_STREQ(b, "he");
    QBX::CTempStrBuff c(nullptr, 3);
    EXPECT_EQ(std::string(c, 4), std::string(4, '\0'));
    QBX::CTempStrBuff d(nullptr, -1);
    EXPECT_EQ(d.Get(), nullptr);
}

TEST(FileHelper, GetAllData) {
    ulvex::test::TestRoot root;
    const std::string path = root.at("/data.bin");
    const std::string content("\x00\x01zz\xff", 5);
    ulvex::test::writeFile(path, content);

    QBX::CBufferT<unsigned char> data;
    // Shares the empty state of data before the load, and must still be empty after it.
    QBX::CBufferT<unsigned char> other(data);
    ASSERT_TRUE(QBX::FileHelperT<char>::GetAllData(path.c_str(), data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetElements()), size_t(data.GetLength())), content);
    EXPECT_TRUE(other.IsEmpty());

    // Holds one byte, so that a failed read that cleared or replaced the buffer would show.
    QBX::CBufferT<unsigned char> keep(reinterpret_cast<const unsigned char*>("k"), 1, QBX::_qbxBufferManager);
    EXPECT_FALSE(QBX::FileHelperT<char>::GetAllData(root.at("/missing").c_str(), keep));
    EXPECT_EQ(keep.GetLength(), 1);

    // A file larger than a buffer can hold is refused without reading (sparse, no disk used).
    const std::string huge = root.at("/huge.bin");
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the addition, as INT_MAX + 1 would overflow an int. ftruncate sets the
    // length without writing any data.
    ASSERT_EQ(::ftruncate(fd, off_t(INT_MAX) + 1), 0);
    ::close(fd);
    EXPECT_FALSE(QBX::FileHelperT<char>::GetAllData(huge.c_str(), keep));
    EXPECT_EQ(keep.GetLength(), 1);
}

TEST(File, GetSize) {
    ulvex::test::TestRoot root;
    const std::string path = root.at("/f.txt");
    ulvex::test::writeFile(path, "0123456789");
    QBX::CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), "rb"));
    // Moves away from the start first, so the later ftell shows that measuring the size puts the
    // position back.
    std::fseek(f.GetStream(), 4, SEEK_SET);
    unsigned long long size = 0;
    EXPECT_EQ(f.GetSize(size), 0u);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::ftell(f.GetStream()), 4);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    QBX::CFile pipeFile(::fdopen(fds[0], "r"));
    ::close(fds[1]);
    // A marker value: the failed call must leave the output as it was.
    size = 77;
    EXPECT_EQ(pipeFile.GetSize(size), QBX::QBX_E_FAIL);  // a pipe has no position
    EXPECT_EQ(size, 77u);
}

}  // namespace
