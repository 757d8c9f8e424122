/*
 * Turns trace calls into text lines or hex dumps and sends them to stdout or a log file, as the
 * category's options choose. A call through CTraceFileAndLineInfo::operator() or a CTrace object
 * passes LevelOn, which first applies level settings registered by static objects; FormatHeadA
 * then builds the bracketed head and TraceOutputA writes the finished text. CTrace also marks a
 * function's entry and leave from its constructor and destructor. Category output to files goes
 * through the one process-wide CTraceLogFile, while FileTraitsTrace<char>::Append opens and closes
 * its file on each call.
 */
#include "QbxTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <atomic>
#include <mutex>

#include "QbxException.h"
#include "QbxTraceFile.h"
#include "QbxTraits.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace QBX {

namespace {

typedef ChTraitsEx<char> Fmt;

// The level settings to apply, registered by static objects (plain data: no allocation at load).
struct PendingLevel {
    CTraceCategory* category;
    const char* key;
};
PendingLevel g_levels[16];
// Counts registrations past the 16 slots too, so a reader must clamp it before indexing g_levels.
std::atomic<int> g_levelCount{0};
std::atomic<bool> g_levelsPending{false};

void ApplyLevelSettings() {
    static std::mutex lock;  // trivially destructible on this platform's library: safe at exit
    std::lock_guard<std::mutex> guard(lock);
    // Checked again under the lock: a thread that waited here while another applied the settings
    // has nothing left to do.
    if (!g_levelsPending.load(std::memory_order_acquire)) return;
    const int n = g_levelCount.load() < 16 ? g_levelCount.load() : 16;
    for (int i = 0; i < n; i++) {
        // The try sits inside the loop so that a setting that cannot be read or converted skips
        // its own category and not the rest.
        try {
            // A setting left at its default (the category's own level) leaves a level that the
            // program itself has set alone.
            const std::string given = ulvex::settings::get(g_levels[i].key);
            for (const ulvex::settings::Default& d : ulvex::settings::defaults())
                if (g_levels[i].key == std::string(d.key) && given != d.value)
                    g_levels[i].category->m_level = static_cast<int32_t>(ulvex::settings::getInt(g_levels[i].key));
        } catch (...) {
        }
    }
    // Cleared only after the levels are stored. Until then other threads still see the flag and
    // wait on the lock, and the release store pairs with the acquire load in LevelOn, so whoever
    // sees false also sees the new levels.
    g_levelsPending.store(false, std::memory_order_release);
}

bool LevelOn(const CTraceCategory& category, unsigned level) {
    if (g_levelsPending.load(std::memory_order_acquire)) ApplyLevelSettings();
    // The comparison is unsigned, so a negative m_level acts as a huge one: -1 becomes 4294967295
    // and lets every level through.
    return level <= static_cast<unsigned>(category.m_level);
}

const char* BaseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// "%02X " for each of n bytes (n <= 16) into out; returns the characters written.
int HexBytes(char* out, int room, const unsigned char* data, int n) {
    static const char digits[] = "0123456789ABCDEF";
    int len = 0;
    // Each byte takes three characters and the strict comparison keeps one more for the
    // terminator: room 4 holds one byte, room 3 none.
    for (int i = 0; i < n && len + 3 < room; i++) {
        out[len++] = digits[data[i] >> 4];
        out[len++] = digits[data[i] & 15];
        out[len++] = ' ';
    }
    if (len < room) out[len] = '\0';
    return len;
}

// The rows of a hex dump appended to out: each a tab, up to 16 bytes and a line feed.
void HexRows(std::string& out, const unsigned char* data, int n) {
    for (int at = 0; at < n; at += 16) {
        char row[2 + 16 * 3 + 1];
        const int chunk = n - at < 16 ? n - at : 16;
        row[0] = '\t';
        int len = 1 + HexBytes(row + 1, static_cast<int>(sizeof row) - 1, data + at, chunk);
        // Replaces the terminator that HexBytes left; the append below goes by length. For n = 20
        // the loop gives a row of 16 bytes and one of 4.
        row[len++] = '\n';
        out.append(row, static_cast<size_t>(len));
    }
}

// The redacted row: a tab, the first head bytes, how many are not shown, the last tail bytes.
void RedactedRow(std::string& out, const unsigned char* data, int n, int head, int tail) {
    head = head < 0 ? 0 : (head > 16 ? 16 : head);
    tail = tail < 0 ? 0 : (tail > 16 ? 16 : tail);
    if (head > n) head = n;
    // The tail yields to the head so that no byte is shown twice: n = 10, head = 8, tail = 4 cuts
    // the tail to 2 and leaves hidden at 0, so the notice is omitted. With n = 100, head = 4 and
    // tail = 4 it reports 92.
    if (tail > n - head) tail = n - head;
    const int hidden = n - head - tail;
    char line[2 + 32 * 3 + 48];
    int len = Fmt::FormatNP(line, sizeof line, "\t");
    len += HexBytes(line + len, static_cast<int>(sizeof line) - len, data, head);
    if (hidden > 0) len += Fmt::FormatNP(line + len, static_cast<int>(sizeof line) - len, "[%d bytes not shown] ", hidden);
    len += HexBytes(line + len, static_cast<int>(sizeof line) - len, data + n - tail, tail);
    line[len++] = '\n';
    out.append(line, static_cast<size_t>(len));
}

// The time field of the head, formatted once per second. (Plain statics under a lock: thread-local
// storage in a library that is loaded at run time trips the leak checker's thread scan.)
int TimeField(char* out, int room) {
    static std::mutex lock;
    static time_t second = -1;
    static char field[32];
    const time_t now = std::time(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    // The initial -1 never matches the current time, so the first call formats the field. Since
    // the text is reused for a whole second, its milliseconds are a fixed 000, as in
    // "[05,14:03:09.000]".
    if (now != second) {
        struct tm local;
        std::memset(&local, 0, sizeof local);
        localtime_r(&now, &local);
        Fmt::FormatNP(field, sizeof field, "[%02d,%02d:%02d:%02d.%03d]", local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec, 0);
        second = now;
    }
    // Copied out while the lock is held, or another thread could rewrite the field during the
    // copy.
    return Fmt::FormatNP(out, room, "%s", field);
}

}  // namespace

CTraceLevelSetting::CTraceLevelSetting(CTraceCategory& category, const char* key) {
    // Claims a slot atomically; registrations beyond the sixteenth are dropped. Only the pointers
    // are kept, so category and key must outlive every later pass of ApplyLevelSettings, which
    // goes through all the slots again whenever a new registration sets the flag.
    const int i = g_levelCount.fetch_add(1);
    if (i >= 16) return;
    g_levels[i] = {&category, key};
    g_levelsPending.store(true, std::memory_order_release);
}

void CTraceFileAndLineInfo::operator()(const CTraceCategory& category, unsigned level, const char* format,
                                       ...) const {
    if (!LevelOn(category, level)) return;
    va_list args;
    va_start(args, format);
    TraceVA(category, level, m_file, m_line, format, args);
    va_end(args);
}

// Does not check the level, which is left to the caller, and adds no line feed, so the format must
// bring its own.
void CTraceFileAndLineInfo::TraceVA(const CTraceCategory& category, unsigned level, const char* file, int line,
                                    const char* format, va_list args) {
    if (!format) return;
    char text[TRACE_LINE_SIZE];
    int n = FormatHeadA(category, level, file, line, text);
    n += Fmt::FormatNPV(text + n, TRACE_LINE_SIZE - n, format, args);
    TraceOutputA(category, text, n);
}

int CTraceFileAndLineInfo::FormatHeadA(const CTraceCategory& category, unsigned level, const char* file, int line,
                                       char* buffer) {
    const uint32_t flags = category.m_options;
    int n = 0;
    buffer[0] = '\0';
    if (flags & TRACE_HEAD_NAME)
        n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[%s]", category.m_name ? category.m_name : "");
    if (flags & TRACE_HEAD_TIME) n += TimeField(buffer + n, TRACE_HEAD_SIZE - n);
    if (!(flags & TRACE_HEAD_NOLEVEL))
        n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[Level:%d]", static_cast<int>(level));
    if (file) {
        if (flags & TRACE_HEAD_FULLPATH)
            n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[%s(%d)]", file, line);
        else if (flags & TRACE_HEAD_FILENAME)
            n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[%s(%d)]", BaseName(file), line);
    }
    // The thread number is the kernel's, taken by system call, not the pthread_t value.
    if (flags & TRACE_HEAD_IDS)
        n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[PID:%d][TID:%d]", static_cast<int>(::getpid()),
                           static_cast<int>(::syscall(SYS_gettid)));
    return n;
}

std::string CTraceFileAndLineInfo::TraceFilePath(const CTraceCategory& category) {
    if (!category.m_path) return std::string();
    try {
        if (std::strcmp(category.m_path, QBX_TRACE_LOG_PATH) == 0) return CTraceLogFile::Shared().SharedPath();
        return ulvex::paths::resolve(category.m_path);
    } catch (...) {
        return std::string();  // a line that cannot be placed is lost, like an unopenable file
    }
}

void CTraceFileAndLineInfo::TraceOutputA(const CTraceCategory& category, const char* text, int length) {
    if (!text || length <= 0) return;
    if (category.m_options & TRACE_TO_FILE) {
        // For the shared log, AppendShared finds the path and writes under one lock.
        if (category.m_path && std::strcmp(category.m_path, QBX_TRACE_LOG_PATH) == 0) {
            CTraceLogFile::Shared().AppendShared(text, static_cast<size_t>(length));
            return;
        }
        const std::string path = TraceFilePath(category);
        // An empty path drops the text; it does not fall back to stdout. CTraceLogFile keeps a
        // single file open, so categories that alternate between paths make it close and reopen on
        // each switch.
        if (!path.empty()) CTraceLogFile::Shared().Append(path, text, static_cast<size_t>(length));
    } else {
        std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    }
}

// Writes rows without head or label and without checking the level; the caller decides whether the
// dump is wanted.
void CTraceFileAndLineInfo::TraceHex(const CTraceCategory& category, const unsigned char* data, int n) {
    if (!data || n <= 0) return;
    std::string rows;
    HexRows(rows, data, n);
    TraceOutputA(category, rows.data(), static_cast<int>(rows.size()));
}

void CTraceFileAndLineInfo::TraceHexRedacted(const CTraceCategory& category, const unsigned char* data, int n,
                                             int head, int tail) {
    if (!data || n <= 0) return;
    std::string row;
    RedactedRow(row, data, n, head, tail);
    TraceOutputA(category, row.data(), static_cast<int>(row.size()));
}

// m_site carries a null file, so these lines have no file field in their head. A null function
// name suppresses both the entry and the leave line.
CTrace::CTrace(const CTraceCategory* category, unsigned level, const char* function)
    : m_site(nullptr, 0), m_category(category), m_level(level), m_result(0), m_function(function) {
    if (m_function && m_category) m_site(*m_category, m_level, "<Function %s Entry>\n", m_function);
}

CTrace::~CTrace() {
    if (!m_function || !m_category) return;
    if (m_result == 0)
        m_site(*m_category, m_level, "<Function %s Leave> OK\n\n", m_function);
    else
        m_site(*m_category, 3, "<Function %s Leave> Error!!!=0x%0x(%d)\n\n", m_function, m_result,
               static_cast<int>(m_result));
}

// False for a null category, which is why the methods below may dereference m_category once this
// has passed.
bool CTrace::Enabled(unsigned level) const { return m_category && LevelOn(*m_category, level); }

void CTrace::operator()(const char* format, ...) {
    if (!format || !Enabled(m_level)) return;
    char text[TRACE_LINE_SIZE];
    int n = CTraceFileAndLineInfo::FormatHeadA(*m_category, m_level, nullptr, 0, text);
    va_list args;
    va_start(args, format);
    n += Fmt::FormatNPV(text + n, TRACE_LINE_SIZE - 1 - n, format, args);  // room kept for the line feed
    va_end(args);
    // Added here because, unlike the texts given to m_site, these formats are not expected to end
    // their own line.
    text[n++] = '\n';
    text[n] = '\0';
    CTraceFileAndLineInfo::TraceOutputA(*m_category, text, n);
}

namespace {
// The label line of a dump: head and "%s(0x%08X):%s" with the label, n and suffix.
std::string DumpLabel(const CTraceCategory& category, unsigned level, const char* label, int n, const char* suffix) {
    char text[TRACE_LINE_SIZE];
    int len = CTraceFileAndLineInfo::FormatHeadA(category, level, nullptr, 0, text);
    // A label "key" with n = 32 gives "key(0x00000020):" before the suffix.
    len += Fmt::FormatNP(text + len, TRACE_LINE_SIZE - len, "%s(0x%08X):%s", label ? label : "",
                         static_cast<unsigned>(n), suffix);
    return std::string(text, static_cast<size_t>(len));
}
}  // namespace

// A dump's label line and rows go out as one write, so that they stay together in a shared log.
void CTrace::WriteHex(unsigned level, const char* label, const void* data, int n) {
    if (!Enabled(level)) return;
    // A dump that fits one row continues on the label's line; n = 20 starts its two rows on the
    // next line instead.
    std::string dump = DumpLabel(*m_category, level, label, n, (n >= 1 && n <= 16) ? "" : "\n");
    if (data && n > 0) HexRows(dump, static_cast<const unsigned char*>(data), n);
    CTraceFileAndLineInfo::TraceOutputA(*m_category, dump.data(), static_cast<int>(dump.size()));
}

void CTrace::WriteHexRedacted(unsigned level, const char* label, const void* data, int n, int head, int tail) {
    if (!Enabled(level)) return;
    // A redacted dump is a single row whatever n is, so it stays on the label's line; without
    // bytes to show, the line feed ends the label alone.
    std::string dump = DumpLabel(*m_category, level, label, n, (n >= 1 && data) ? "" : "\n");
    if (data && n > 0) RedactedRow(dump, static_cast<const unsigned char*>(data), n, head, tail);
    CTraceFileAndLineInfo::TraceOutputA(*m_category, dump.data(), static_cast<int>(dump.size()));
}

uint32_t FileTraitsTrace<char>::Append(const char* path, const char* data, int length) {
    if (!path) return QBX_E_FAIL;
    struct stat st {};
    const int fd = CTraceLogFile::OpenForAppend(path, &st);
    if (fd < 0) return QBX_E_FAIL;
    // A length of zero or less writes nothing, though the open has already created the file if it
    // was absent. The size limit of CTraceLogFile is not applied on this route.
    CTraceLogFile::WriteLine(fd, data, length > 0 ? static_cast<size_t>(length) : 0);
    ::close(fd);
    return 0;
}

}  // namespace QBX
