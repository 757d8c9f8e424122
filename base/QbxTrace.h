// The trace log: categories, one line per call with a head of optional fields, scoped function
// tracers and hex dumps.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

#include "QbxApi.h"

namespace QBX {

// Head flags (low byte of CTraceCategory::m_options), written in this order: name, time, level,
// file, ids. 0x02 is not used.
enum : uint32_t {
    TRACE_HEAD_NAME = 0x01,      // "[%s]" category name
    TRACE_HEAD_TIME = 0x04,      // "[%02d,%02d:%02d:%02d.%03d]" day, h, m, s, always 0 ms
    TRACE_HEAD_FULLPATH = 0x08,  // "[%s(%d)]" the call site's file as given, and its line
    TRACE_HEAD_FILENAME = 0x10,  // "[%s(%d)]" the file behind the last '/', only without 0x08
    TRACE_HEAD_IDS = 0x20,       // "[PID:%d][TID:%d]"
    TRACE_HEAD_NOLEVEL = 0x40,   // when clear: "[Level:%d]"
    TRACE_TO_FILE = 0x01000000,  // lines go to the file m_path, else to standard output
};

// The shared log file as the file categories name it. A category with exactly this path writes
// to the file of the setting TRACE_FILE (whose default is this path), under the install root.
#define QBX_TRACE_LOG_PATH "/tmp/Ulvex_VARNO.log"

// A category: lines of level <= m_level (compared unsigned) are written.
struct CTraceCategory {
    uint32_t m_options;
    int32_t m_level;
    const char* m_name;
    const char* m_path;  // null for standard-output categories
};

// Sets a category's level from the setting key (whose default is the category's own level): define
// one beside each category (a static object). The settings are read once per process, before the
// first line of any category is weighed, and the levels stay fixed from then on; reading them
// waits until then so that loading a deliverable allocates nothing. A setting that cannot be read,
// or that is left at its default, leaves the level as it is. At most 16 per deliverable.
class CTraceLevelSetting {
public:
    CTraceLevelSetting(CTraceCategory& category, const char* key);
};

// Room of one line, and the most the head may take of it.
enum { TRACE_LINE_SIZE = 2048, TRACE_HEAD_SIZE = 1024 };

// The process-wide general category ("TraceGeneral", flags 0x11, level 4, standard output), where
// the base library writes its own diagnostics.
extern QBX_API CTraceCategory qbxTraceGeneral;

// A call site: source file (null for none) and line.
class CTraceFileAndLineInfo {
public:
    CTraceFileAndLineInfo(const char* file, int line) : m_file(file), m_line(line) {}

    // Writes head and formatted text when level <= the category's level. The text is written as
    // formatted; a caller that wants a line break ends its format with "\n".
    __attribute__((format(printf, 4, 5))) void operator()(const CTraceCategory& category, unsigned level,
                                                          const char* format, ...) const;

    // One line: head and text, cut at TRACE_LINE_SIZE - 1 characters, then written.
    static void TraceVA(const CTraceCategory& category, unsigned level, const char* file, int line,
                        const char* format, va_list args);
    // Writes the head fields into buffer (at least TRACE_HEAD_SIZE characters); returns its length.
    static int FormatHeadA(const CTraceCategory& category, unsigned level, const char* file, int line,
                           char* buffer);
    // Writes length characters of text (never interpreted as a format) to the category's output:
    // standard output, or the category's file as one write (CTraceLogFile, kept open).
    static void TraceOutputA(const CTraceCategory& category, const char* text, int length);
    // Head-less lines, each a tab, up to 16 bytes as "%02X " and a line feed. Nothing for n <= 0.
    // Checks no level: the caller does.
    static void TraceHex(const CTraceCategory& category, const unsigned char* data, int n);
    // Redacting form for data that may hold secrets: one head-less line with the first head and the
    // last tail bytes and the number of bytes left out between them. Nothing for n <= 0.
    static void TraceHexRedacted(const CTraceCategory& category, const unsigned char* data, int n, int head,
                                 int tail);

    // The file a file category writes to (the shared log resolved from TRACE_FILE, any other
    // path under the install root).
    static std::string TraceFilePath(const CTraceCategory& category);

    const char* m_file;
    int m_line;
};

// Scoped function tracer: writes "<Function %s Entry>" when built and a leave line when it ends,
// "OK" while m_result is 0, otherwise the error at level 3. A null function name writes neither.
class CTrace {
public:
    CTrace(const CTraceCategory* category, unsigned level, const char* function);
    ~CTrace();
    CTrace(const CTrace&) = delete;
    CTrace& operator=(const CTrace&) = delete;

    // A line at the tracer's level; a line feed is appended.
    __attribute__((format(printf, 2, 3))) void operator()(const char* format, ...);
    // Label line "%s(0x%08X):" with n, then the bytes (on the same line for 1 <= n <= 16). For
    // data without secrets only.
    void WriteHex(unsigned level, const char* label, const void* data, int n);
    // Label line with n and only the first head and last tail bytes (an APDU header, a status
    // word): for data that may carry PINs, keys or session envelopes.
    void WriteHexRedacted(unsigned level, const char* label, const void* data, int n, int head, int tail = 0);

    void SetResult(uint32_t result) { m_result = result; }
    bool Enabled(unsigned level) const;

    CTraceFileAndLineInfo m_site;  // always null file, line 0: tracer lines carry no file field
    const CTraceCategory* m_category;
    unsigned m_level;
    uint32_t m_result;
    const char* m_function;
};

template <class T>
struct FileTraitsTrace;

template <>
struct FileTraitsTrace<char> {
    // Appends length bytes to path, opened for this call only (append mode, created with mode
    // 0666 less the umask, never through a link). 0, or 0x80004005 when it cannot be opened.
    static uint32_t Append(const char* path, const char* data, int length);
};

}  // namespace QBX

// A line from this call site: QBX_TRACE(category, level, format, ...).
#define QBX_TRACE(category, level, ...) \
    ::QBX::CTraceFileAndLineInfo(__FILE__, __LINE__)((category), (level), __VA_ARGS__)

// A scoped tracer named var for the enclosing function, under the given name.
#define QBX_TRACE_SCOPE(var, category, level, name) ::QBX::CTrace var(&(category), (level), (name))

// Hex dumps from this call site: label line and bytes (plain), or header and length only.
#define QBX_TRACE_HEX(category, level, label, data, n)                                             \
    do {                                                                                           \
        ::QBX::CTrace qbxHexTrace_(&(category), (level), nullptr);                                 \
        qbxHexTrace_.WriteHex((level), (label), (data), (n));                                      \
    } while (0)
#define QBX_TRACE_HEX_REDACTED(category, level, label, data, n, head, tail)                        \
    do {                                                                                           \
        ::QBX::CTrace qbxHexTrace_(&(category), (level), nullptr);                                 \
        qbxHexTrace_.WriteHexRedacted((level), (label), (data), (n), (head), (tail));              \
    } while (0)
