// Trace log: head fields, levels, the shared log file, tracers and hex dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QbxException.h"
#include "QbxTrace.h"
#include "QbxTraceCategories.h"
#include "QbxTraceFile.h"
#include "TestRoot.h"

using namespace QBX;
using ulvex::test::readFile;
using ulvex::test::TestRoot;

namespace {

const uint32_t kFile = TRACE_TO_FILE;

// Formats one head and checks that the returned length equals strlen, so the count leaves out the
// terminator and the text holds no zero byte.
std::string Head(uint32_t options, unsigned level, const char* file, int line, const char* name = "CAT") {
    CTraceCategory cat = {options, 9, name, nullptr};
    char buffer[TRACE_HEAD_SIZE];
    int n = CTraceFileAndLineInfo::FormatHeadA(cat, level, file, line, buffer);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer));
    return std::string(buffer, static_cast<size_t>(n));
}

class TraceFileTest : public ::testing::Test {
protected:
    std::string Log() { return readFile(root.at("/tmp/Ulvex_VARNO.log")); }
    // Empties the log in place: a writer keeps it open, so a removed log is followed only later.
    void ClearLog() { (void)!::truncate(root.at("/tmp/Ulvex_VARNO.log").c_str(), 0); }
    TestRoot root;
    // No head at all (0x40: no level field), so lines can be compared whole.
    CTraceCategory bare = {kFile | TRACE_HEAD_NOLEVEL, 5, "BARE", QBX_TRACE_LOG_PATH};
};

}  // namespace

TEST(TraceHead, FieldsInOrderAndFileForms) {
    const std::string ids = "[PID:" + std::to_string(::getpid()) + "][TID:" +
                            std::to_string(static_cast<int>(::syscall(SYS_gettid))) + "]";
    struct Case {
        // Bits as the cases show them: 0x01 writes the name, 0x08 the full path, 0x10 the part
        // after the last slash, 0x20 the process and thread ids, and 0x40 hides the level, which
        // is otherwise written.
        uint32_t options;
        unsigned level;
        const char* file;
        std::string expected;
    } cases[] = {
        {0x11, 4, "src/Reader.src", "[CAT][Level:4][Reader.src(12)]"},
        {0x10, 2, "/a/b/c.src", "[Level:2][c.src(12)]"},
        {0x08, 2, "/a/b/c.src", "[Level:2][/a/b/c.src(12)]"},
        {0x18, 2, "/a/b/c.src", "[Level:2][/a/b/c.src(12)]"},  // the full path wins
        {0x10, 2, "c.src", "[Level:2][c.src(12)]"},            // no slash: the whole text
        {0x11, 4, nullptr, "[CAT][Level:4]"},                   // no call site, no file field
        {0x40, 4, "c.src", ""},                                 // level hidden, no file flags
        {0x02, 4, "c.src", "[Level:4]"},                        // 0x02 writes nothing
        {0x61, 1, "c.src", "[CAT]" + ids},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Head(c.options, c.level, c.file, 12), c.expected) << std::hex << c.options;
}

TEST(TraceHead, TimeFieldIsLocalDayAndTimeWithZeroMilliseconds) {
    auto stamp = [](time_t t) {
        struct tm local;
        localtime_r(&t, &local);
        char text[32];
        std::snprintf(text, sizeof text, "[CAT][%02d,%02d:%02d:%02d.000]", local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec);
        return std::string(text);
    };
    // The clock can tick while the head is made, so the stamp of each second from before to after
    // is accepted. Options 0x45 are name (0x01), time (0x04) and no level (0x40).
    time_t before = std::time(nullptr);
    std::string head = Head(0x45, 0, nullptr, 0);
    time_t after = std::time(nullptr);
    std::set<std::string> expected;
    for (time_t t = before; t <= after; t++) expected.insert(stamp(t));
    EXPECT_EQ(expected.count(head), 1u) << head;
}

TEST_F(TraceFileTest, FileCategoryLineAndLevelFilter) {
    CTraceCategory token = kTraceToken;  // 0x01000015, level 5, the shared log
    CTraceFileAndLineInfo site("/build/src/Reader.src", 223);
    site(token, 6, "dropped\n");
    site(token, 5, "kept %d\n", 7);
    std::string log = Log();
    // The pattern has to match the whole log, so the level 6 line, above the category's 5, would
    // break the match if it were written.
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[TOKEN\]\[\d\d,\d\d:\d\d:\d\d\.000\]\[Level:5\]\[Reader\.src\(223\)\]kept 7\n)")))
        << log;
}

TEST_F(TraceFileTest, LogPathFollowsTheSettingUnderTheRoot) {
    ::setenv("ULVEX_TRACE_FILE", "/tmp/other.log", 1);
    // The setting is followed when the line is written, without a restart, and its path is placed
    // under the root like a category's own.
    QBX_TRACE(bare, 1, "moved\n");
    ::unsetenv("ULVEX_TRACE_FILE");
    EXPECT_EQ(readFile(root.at("/tmp/other.log")), "moved\n");
    EXPECT_EQ(Log(), "");

    // Any other path of a category is placed under the root as it stands.
    CTraceCategory own = {kFile | TRACE_HEAD_NOLEVEL, 5, "OWN", "/tmp/own.log"};
    QBX_TRACE(own, 1, "own\n");
    EXPECT_EQ(readFile(root.at("/tmp/own.log")), "own\n");
}

TEST_F(TraceFileTest, TextIsWrittenAsFormattedNeverReinterpreted) {
    // The percent signs arrive as an argument. If the finished text were used as a format again,
    // %s, %n and %d would read arguments that do not exist.
    QBX_TRACE(bare, 1, "%s\n", "100% %s %n %d");
    QBX_TRACE(bare, 1, "%d%%\n", 50);
    EXPECT_EQ(Log(), "100% %s %n %d\n50%\n");

    CTraceCategory out = {0x40, 5, "OUT", nullptr};
    ::testing::internal::CaptureStdout();
    QBX_TRACE(out, 1, "%s", "a % b %s\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a % b %s\n");
}

TEST_F(TraceFileTest, LongLinesAreCut) {
    std::string text(3000, 'x');
    CTraceCategory named = {kFile | TRACE_HEAD_NAME | TRACE_HEAD_NOLEVEL, 5, "N", QBX_TRACE_LOG_PATH};
    QBX_TRACE(named, 1, "%s", text.c_str());
    // Of TRACE_LINE_SIZE one place goes to the terminator and three to "[N]". The cut takes the
    // end of the text, and no line feed is added for a plain trace line.
    EXPECT_EQ(Log(), "[N]" + std::string(TRACE_LINE_SIZE - 1 - 3, 'x'));

    ClearLog();
    CTrace trace(&named, 1, nullptr);
    trace("%s", text.c_str());  // the tracer's line feed survives the cut
    std::string log = Log();
    ASSERT_EQ(log.size(), static_cast<size_t>(TRACE_LINE_SIZE - 1));
    EXPECT_EQ(log.back(), '\n');
}

TEST_F(TraceFileTest, TracerEntryAndLeaveLines) {
    CTraceCategory cat = {kFile | TRACE_HEAD_FILENAME, 4, "T", QBX_TRACE_LOG_PATH};
    {
        // Level 4 equals the category's level and passes. The entry line is written on
        // construction and the leave line when the block ends, which puts "inside 1" between them.
        CTrace ok(&cat, 4, "Good");
        ok("inside %d", 1);
    }
    {
        CTrace failing(&cat, 5, "Bad");  // above the category's level: only the error leave line
        // The error leave line has level 3, which passes the category's 4 although the tracer's
        // own 5 does not. 0xE0110001 read as a signed 32-bit number is -535756799.
        failing.SetResult(0xE0110001);
    }
    { CTrace silent(&cat, 4, nullptr); }
    EXPECT_EQ(Log(),
              "[Level:4]<Function Good Entry>\n"
              "[Level:4]inside 1\n"
              "[Level:4]<Function Good Leave> OK\n\n"
              "[Level:3]<Function Bad Leave> Error!!!=0xe0110001(-535756799)\n\n");
}

TEST_F(TraceFileTest, HexDumpLayouts) {
    std::vector<unsigned char> bytes(40);
    // The cast wraps past 0xFF: index 15 gives FF and index 16 gives 00, the lone byte of the
    // second row for n = 17.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(0xF0 + i);
    const std::string row16 = "\tF0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \n";
    struct Case {
        int n;
        std::string expected;
    } cases[] = {
        {16, "L(0x00000010):" + row16},
        {17, "L(0x00000011):\n" + row16 + "\t00 \n"},
        {1, "L(0x00000001):\tF0 \n"},
        {0, "L(0x00000000):\n"},
    };
    for (const Case& c : cases) {
        ClearLog();
        CTrace trace(&bare, 5, nullptr);
        trace.WriteHex(5, "L", bytes.data(), c.n);
        EXPECT_EQ(Log(), c.expected) << c.n;
    }
    ClearLog();
    CTrace trace(&bare, 5, nullptr);
    trace.WriteHex(6, "L", bytes.data(), 16);  // above the category's level
    EXPECT_EQ(Log(), "");
}

TEST_F(TraceFileTest, RedactedDumpShowsOnlyHeaderLengthAndTail) {
    unsigned char apdu[37];
    for (size_t i = 0; i < sizeof apdu; i++) apdu[i] = static_cast<unsigned char>(0xA0 + i);
    CTrace trace(&bare, 5, nullptr);
    // 37 bytes less 5 at the head and 2 at the tail leave 30 hidden. The last two are 0xA0 + 35 =
    // C3 and 0xA0 + 36 = C4; the printed length stays the full 0x25.
    trace.WriteHexRedacted(5, "PIN cmd", apdu, sizeof apdu, 5, 2);
    EXPECT_EQ(Log(), "PIN cmd(0x00000025):\tA0 A1 A2 A3 A4 [30 bytes not shown] C3 C4 \n");

    ClearLog();
    // 2 bytes are fewer than the 5 allowed at the head, so both are shown and the tail must not
    // repeat them.
    trace.WriteHexRedacted(5, "SW", apdu, 2, 5, 2);  // nothing to hide
    EXPECT_EQ(Log(), "SW(0x00000002):\tA0 A1 \n");

    ClearLog();
    QBX_TRACE_HEX_REDACTED(bare, 5, "K", apdu, 20, 4, 0);
    EXPECT_EQ(Log(), "K(0x00000014):\tA0 A1 A2 A3 [16 bytes not shown] \n");
}

TEST_F(TraceFileTest, LogIsCreatedUnderTheUmaskAndNeverThroughALink) {
    const std::string log = root.at("/tmp/Ulvex_VARNO.log");
    // With the umask at 0 the mode asked for at creation shows unmasked as 0666. The umask of 022
    // at the second write must not change a log that exists already.
    mode_t old = ::umask(0);
    QBX_TRACE(bare, 1, "a\n");
    ::umask(022);
    QBX_TRACE(bare, 1, "b\n");
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(Log(), "a\nb\n");

    ::unlink(log.c_str());
    const std::string target = root.at("/tmp/target");
    ulvex::test::writeFile(target, "safe");
    ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
    ::usleep(static_cast<useconds_t>((CTraceLogFile::kRecheck.count() + 50) * 1000));  // the writer looks again
    // The writer may hold the unlinked file until its next look at the path, hence the sleep
    // before this line. The target still reading "safe" shows that the link was not followed.
    QBX_TRACE(bare, 1, "leak\n");
    EXPECT_EQ(readFile(target), "safe");

    EXPECT_EQ(FileTraitsTrace<char>::Append(root.at("/tmp/missing/dir.log").c_str(), "x", 1), QBX_E_FAIL);
}

TEST_F(TraceFileTest, AFifoAtTheLogPathNeitherBlocksNorGetsTheLines) {
    const std::string log = root.at("/tmp/Ulvex_VARNO.log");
    ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
    // With no reader, a blocking open would hang here; a reader must not receive the line either.
    EXPECT_EQ(FileTraitsTrace<char>::Append(log.c_str(), "x\n", 2), QBX_E_FAIL);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QBX_TRACE(bare, 1, "secret\n");
    char buffer[16];
    // A read of 0 means that no writer has the FIFO open, and -1 that one has but sent nothing;
    // either way no byte arrived.
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
    ::close(reader);
}

TEST_F(TraceFileTest, LinesOfTwoProcessesStayWhole) {
    const int kLines = 200;
    const std::string parentLine(300, 'p'), childLine(300, 'c');
    QBX_TRACE(bare, 1, "%s\n", parentLine.c_str());  // the child inherits the open log
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kLines; i++) QBX_TRACE(bare, 1, "%s\n", childLine.c_str());
        ::_exit(0);
    }
    // Both processes write at the same time. A line torn by the other's text would equal neither
    // pattern and be reported as mixed.
    for (int i = 0; i < kLines; i++) QBX_TRACE(bare, 1, "%s\n", parentLine.c_str());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::istringstream lines(Log());
    std::string line;
    int parents = 0, children = 0;
    while (std::getline(lines, line)) {
        if (line == parentLine) parents++;
        else if (line == childLine) children++;
        else ADD_FAILURE() << "mixed line: " << line.substr(0, 40);
    }
    EXPECT_EQ(parents, kLines + 1);
    EXPECT_EQ(children, kLines);
}

TEST_F(TraceFileTest, AReplacedOrRemovedLogIsFollowed) {
    const std::string log = root.at("/tmp/Ulvex_VARNO.log"), moved = root.at("/tmp/moved.log");
    const auto waitRecheck = [] { ::usleep(static_cast<useconds_t>((CTraceLogFile::kRecheck.count() + 50) * 1000)); };
    QBX_TRACE(bare, 1, "a\n");
    // A rename leaves an open descriptor on the moved file. The writer notices the change once
    // kRecheck has passed, so without the wait "b" could still land in moved.log.
    ASSERT_EQ(::rename(log.c_str(), moved.c_str()), 0);
    waitRecheck();
    QBX_TRACE(bare, 1, "b\n");
    EXPECT_EQ(readFile(moved), "a\n");
    EXPECT_EQ(Log(), "b\n");

    ASSERT_EQ(::unlink(log.c_str()), 0);
    waitRecheck();
    QBX_TRACE(bare, 1, "c\n");
    EXPECT_EQ(Log(), "c\n");

    // A log cut short is written on at its new end.
    ASSERT_EQ(::truncate(log.c_str(), 1), 0);
    // The log holds just "c" after the cut. A write at the old offset 2 would leave a zero byte in
    // between; appending gives "cd".
    QBX_TRACE(bare, 1, "d\n");
    EXPECT_EQ(Log(), "cd\n");
}

// Checks that must see a process start with given settings run in a child: this test program
// again, with only that test and the settings in its environment.
namespace {
bool InChild() { return std::getenv("TRACE_TEST_CHILD") != nullptr; }

int RunChild(const char* test, const std::vector<std::string>& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // putenv keeps the pointer and makes no copy, so the strings in env have to live until
        // execl replaces the process, which passes this environment on.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::setenv("TRACE_TEST_CHILD", "1", 1);
        // The filter names one test, so the exit status of the new run is that test's result; 127
        // stands for a failed exec.
        const std::string filter = std::string("--gtest_filter=") + test;
        ::execl("/proc/self/exe", "trace_child", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(TraceChild, LongLoopStaysUnderTheLimitWithItsLineFormat) {
    if (!InChild()) GTEST_SKIP() << "run by TraceLimits";
    const std::string log = std::string(std::getenv("ULVEX_ROOT")) + "/tmp/Ulvex_VARNO.log";
    const off_t limit = std::atoi(std::getenv("ULVEX_TRACE_MAX_BYTES"));
    CTraceCategory token = kTraceToken;
    const int kLines = 3000;
    for (int i = 0; i < kLines; i++) {
        // The tail of 0 to 96 characters makes the limit fall at different places in a line. Even
        // without heads, 3000 lines of at least 13 bytes make 39000, more than twice the 16384 set
        // by the parent, so the log has to change over on the way.
        QBX_TRACE(token, 5, "line %06d %s\n", i, std::string(i % 97, 'x').c_str());
        struct stat st;
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        ASSERT_LE(st.st_size, limit) << "after line " << i;
    }
    // The newest lines are kept, whole and in order: the old file's, then the log's, up to the last.
    const std::regex format(R"(\[TOKEN\]\[\d\d,\d\d:\d\d:\d\d\.000\]\[Level:5\]\[trace_test\.cpp\(\d+\)\]line (\d{6}) x*)");
    // The old file is read first because it holds the earlier lines; the other way round the
    // numbers would jump back.
    std::istringstream lines(readFile(CTraceLogFile::OldPath(log)) + readFile(log));
    std::string line;
    int expected = -1, count = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        const int n = std::stoi(m[1]);
        // The first number found is free, since the oldest lines may be gone. After it each line
        // must follow its predecessor by one, and ending at 2999 leaves expected at 3000.
        if (expected >= 0) EXPECT_EQ(n, expected);
        expected = n + 1;
        count++;
    }
    EXPECT_EQ(expected, kLines);
    EXPECT_GT(count, 50);
}

TEST(TraceChild, LevelIsReadOnceWhenTheProcessStarts) {
    if (!InChild()) GTEST_SKIP() << "run by TraceLimits";
    QBX_TRACE(qbxTraceGeneral, 9, "weighed\n");  // the first line weighed reads the settings
    EXPECT_EQ(qbxTraceGeneral.m_level, 2);     // from ULVEX_TRACE_LEVEL_GENERAL
    ::setenv("ULVEX_TRACE_LEVEL_GENERAL", "9", 1);
    ::testing::internal::CaptureStdout();
    QBX_TRACE(qbxTraceGeneral, 2, "kept\n");
    QBX_TRACE(qbxTraceGeneral, 3, "dropped\n");
    // __LINE__ - 3 is the line of the "kept" call above, so adding or removing lines between the
    // two breaks the expected text.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[TraceGeneral][Level:2][trace_test.cpp(" +
                                                            std::to_string(__LINE__ - 3) + ")]kept\n");
    EXPECT_EQ(qbxTraceGeneral.m_level, 2);
}

TEST(TraceLimits, SettingsOfAStartingProcess) {
    // Stops a child from starting children of its own if its filter ever reached this test.
    if (InChild()) GTEST_SKIP();
    TestRoot root;
    EXPECT_EQ(RunChild("TraceChild.LongLoopStaysUnderTheLimitWithItsLineFormat",
                       {"ULVEX_ROOT=" + root.path(), "ULVEX_TRACE_MAX_BYTES=16384"}),
              0);
    EXPECT_EQ(RunChild("TraceChild.LevelIsReadOnceWhenTheProcessStarts", {"ULVEX_TRACE_LEVEL_GENERAL=2"}), 0);
}

TEST(TraceCategories, GeneralCategoryIsStandardOutput) {
    EXPECT_EQ(qbxTraceGeneral.m_options, 0x11u);
    // Holds when the process starts without ULVEX_TRACE_LEVEL_GENERAL, which would replace the 4.
    EXPECT_EQ(qbxTraceGeneral.m_level, 4);
    EXPECT_STREQ(qbxTraceGeneral.m_name, "TraceGeneral");
    EXPECT_EQ(qbxTraceGeneral.m_path, nullptr);
    ::testing::internal::CaptureStdout();
    CTraceFileAndLineInfo("/x/Reader.src", 223)(qbxTraceGeneral, 4, "general\n");
    CTraceFileAndLineInfo("/x/Reader.src", 224)(qbxTraceGeneral, 5, "too verbose\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[TraceGeneral][Level:4][Reader.src(223)]general\n");
}
