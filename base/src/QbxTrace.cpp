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

#include <mutex>

#include "QbxException.h"
#include "QbxTraceFile.h"
#include "QbxTraits.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace QBX {

namespace {

typedef ChTraitsEx<char> Fmt;

bool LevelOn(const CTraceCategory& category, unsigned level) {
    return level <= static_cast<unsigned>(category.m_level);
}

const char* BaseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// "%02X " for each of n bytes (n <= 16) into out; returns the characters written.
int HexBytes(char* out, int room, const unsigned char* data, int n) {
    int len = 0;
    for (int i = 0; i < n; i++) len += Fmt::FormatNP(out + len, room - len, "%02X ", data[i]);
    return len;
}

// The shared log's path, resolved again only when a variable it depends on changes: resolving
// it reads the settings, which would cost more than writing the line.
std::string SharedLogPath() {
    struct Cache {
        std::mutex lock;
        bool known = false;
        std::string inputs, path;
    };
    static Cache* cache = new Cache;  // never destroyed: exit handlers trace
    std::string inputs;
    for (const char* name : {"ULVEX_ROOT", "ULVEX_TRACE_FILE", "HOME"}) {
        const char* v = std::getenv(name);
        inputs += v ? "1" : "0";
        inputs += v ? v : "";
        inputs += '\0';
    }
    std::lock_guard<std::mutex> guard(cache->lock);
    if (!cache->known || cache->inputs != inputs) {
        cache->path = ulvex::paths::resolve(ulvex::settings::get("TRACE_FILE"));
        cache->inputs = std::move(inputs);
        cache->known = true;
    }
    return cache->path;
}

}  // namespace

CTraceLevelSetting::CTraceLevelSetting(CTraceCategory& category, const char* key) {
    try {
        category.m_level = static_cast<int32_t>(ulvex::settings::getInt(key));
    } catch (...) {
    }
}

void CTraceFileAndLineInfo::operator()(const CTraceCategory& category, unsigned level, const char* format,
                                       ...) const {
    if (!LevelOn(category, level)) return;
    va_list args;
    va_start(args, format);
    TraceVA(category, level, m_file, m_line, format, args);
    va_end(args);
}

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
    if (flags & TRACE_HEAD_TIME) {
        time_t now = std::time(nullptr);
        struct tm local;
        std::memset(&local, 0, sizeof local);
        localtime_r(&now, &local);
        n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[%02d,%02d:%02d:%02d.%03d]", local.tm_mday,
                           local.tm_hour, local.tm_min, local.tm_sec, 0);
    }
    if (!(flags & TRACE_HEAD_NOLEVEL))
        n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[Level:%d]", static_cast<int>(level));
    if (file) {
        if (flags & TRACE_HEAD_FULLPATH)
            n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[%s(%d)]", file, line);
        else if (flags & TRACE_HEAD_FILENAME)
            n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[%s(%d)]", BaseName(file), line);
    }
    if (flags & TRACE_HEAD_IDS)
        n += Fmt::FormatNP(buffer + n, TRACE_HEAD_SIZE - n, "[PID:%d][TID:%d]", static_cast<int>(::getpid()),
                           static_cast<int>(::syscall(SYS_gettid)));
    return n;
}

std::string CTraceFileAndLineInfo::TraceFilePath(const CTraceCategory& category) {
    if (!category.m_path) return std::string();
    try {
        if (std::strcmp(category.m_path, QBX_TRACE_LOG_PATH) == 0) return SharedLogPath();
        return ulvex::paths::resolve(category.m_path);
    } catch (...) {
        return std::string();  // a line that cannot be placed is lost, like an unopenable file
    }
}

void CTraceFileAndLineInfo::TraceOutputA(const CTraceCategory& category, const char* text, int length) {
    if (!text || length <= 0) return;
    if (category.m_options & TRACE_TO_FILE) {
        const std::string path = TraceFilePath(category);
        if (!path.empty()) CTraceLogFile::Shared().Append(path, text, static_cast<size_t>(length));
    } else {
        std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    }
}

void CTraceFileAndLineInfo::TraceHex(const CTraceCategory& category, const unsigned char* data, int n) {
    if (!data || n <= 0) return;
    for (int at = 0; at < n; at += 16) {
        char line[2 + 16 * 3 + 1];
        int chunk = n - at < 16 ? n - at : 16;
        int len = Fmt::FormatNP(line, sizeof line, "\t");
        len += HexBytes(line + len, static_cast<int>(sizeof line) - len, data + at, chunk);
        line[len++] = '\n';
        TraceOutputA(category, line, len);
    }
}

void CTraceFileAndLineInfo::TraceHexRedacted(const CTraceCategory& category, const unsigned char* data, int n,
                                             int head, int tail) {
    if (!data || n <= 0) return;
    head = head < 0 ? 0 : (head > 16 ? 16 : head);
    tail = tail < 0 ? 0 : (tail > 16 ? 16 : tail);
    if (head > n) head = n;
    if (tail > n - head) tail = n - head;
    const int hidden = n - head - tail;
    char line[2 + 32 * 3 + 48];
    int len = Fmt::FormatNP(line, sizeof line, "\t");
    len += HexBytes(line + len, static_cast<int>(sizeof line) - len, data, head);
    if (hidden > 0) len += Fmt::FormatNP(line + len, static_cast<int>(sizeof line) - len, "[%d bytes not shown] ", hidden);
    len += HexBytes(line + len, static_cast<int>(sizeof line) - len, data + n - tail, tail);
    line[len++] = '\n';
    TraceOutputA(category, line, len);
}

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

bool CTrace::Enabled(unsigned level) const { return m_category && LevelOn(*m_category, level); }

void CTrace::operator()(const char* format, ...) {
    if (!format || !Enabled(m_level)) return;
    char text[TRACE_LINE_SIZE];
    int n = CTraceFileAndLineInfo::FormatHeadA(*m_category, m_level, nullptr, 0, text);
    va_list args;
    va_start(args, format);
    n += Fmt::FormatNPV(text + n, TRACE_LINE_SIZE - 1 - n, format, args);  // room kept for the line feed
    va_end(args);
    text[n++] = '\n';
    text[n] = '\0';
    CTraceFileAndLineInfo::TraceOutputA(*m_category, text, n);
}

void CTrace::WriteHex(unsigned level, const char* label, const void* data, int n) {
    if (!Enabled(level)) return;
    m_site(*m_category, level, "%s(0x%08X):%s", label ? label : "", static_cast<unsigned>(n),
           (n >= 1 && n <= 16) ? "" : "\n");
    CTraceFileAndLineInfo::TraceHex(*m_category, static_cast<const unsigned char*>(data), n);
}

void CTrace::WriteHexRedacted(unsigned level, const char* label, const void* data, int n, int head, int tail) {
    if (!Enabled(level)) return;
    m_site(*m_category, level, "%s(0x%08X):%s", label ? label : "", static_cast<unsigned>(n),
           (n >= 1 && data) ? "" : "\n");
    CTraceFileAndLineInfo::TraceHexRedacted(*m_category, static_cast<const unsigned char*>(data), n, head, tail);
}

uint32_t FileTraitsTrace<char>::Append(const char* path, const char* data, int length) {
    if (!path) return QBX_E_FAIL;
    struct stat st {};
    const int fd = CTraceLogFile::OpenForAppend(path, &st);
    if (fd < 0) return QBX_E_FAIL;
    CTraceLogFile::WriteLine(fd, data, length > 0 ? static_cast<size_t>(length) : 0);
    ::close(fd);
    return 0;
}

}  // namespace QBX
