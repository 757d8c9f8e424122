// A containing app's log file: each line the local time "YYYY-MM-DD hh:mm:ss", a blank, the message
// (at most 5119 bytes) and " \r\n". The folder is made with its parents and the file opened without
// a shell and without following links. A file that already holds more than 0xEFFFFF bytes is
// deleted and the line dropped, so the next line starts a new file.
#pragma once
#include <string>

namespace bridge {

class BridgeLog {
public:
    // folder as the suite names it ("/tmp/varno"), placed under the install root.
    BridgeLog(std::string folder, std::string fileName);

    void write(const std::string& message) const;
    // printf-style.
    void writef(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    std::string path() const;

private:
    std::string m_folder, m_fileName;
};

}  // namespace bridge
