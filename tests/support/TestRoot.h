// A private install root for one test: a short temporary folder set as $ULVEX_ROOT and $HOME,
// with the suite's fixed folders created, removed again when the object ends.
#pragma once
#include <functional>
#include <string>

namespace ulvex {
namespace test {

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& path() const { return m_path; }
    // path() + p, for a path as the suite names it ("/tmp/x").
    std::string at(const std::string& p) const { return m_path + p; }

private:
    std::string m_path;
    std::string m_oldRoot, m_oldHome;
    bool m_hadRoot = false, m_hadHome = false;
};

// Installs the build under prefix, as `cmake --install` lays it out; only one component when
// component is given. The build folder and cmake are this build's, or ULVEX_BUILD_DIR and
// ULVEX_CMAKE_COMMAND when set. Throws on failure.
void installBuild(const std::string& prefix, const std::string& component = "");

// Polls condition every 20 ms until it holds (true) or timeoutMs have passed (false).
bool eventually(const std::function<bool()>& condition, int timeoutMs = 20000);

// Writes text to a file (creating its folders); throws on failure.
void writeFile(const std::string& path, const std::string& text);
// Reads a whole file; "" when it does not exist.
std::string readFile(const std::string& path);
// mkdir -p without a shell.
void makeDirs(const std::string& path, unsigned mode = 0755);
// rm -r without a shell; never follows links.
void removeTree(const std::string& path);

}  // namespace test
}  // namespace ulvex
