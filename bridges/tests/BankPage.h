// A bank's page in a real browser on the test stack: a small web server on 127.0.0.1 serves the
// page, issues certificates for the page's requests from the stack's test CA (as the bank would)
// and takes what the page received; headless chromium loads the installed extension, whose native
// host manifest goes into the browser's own profile folder.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace ulvex {
namespace test {
class Stack;
}
}  // namespace ulvex

namespace banktest {

// The text the page signs: Chinese, ending with the key-display list.
extern const char kSignText[];

class BankPage {
public:
    // Starts the web server. Throws std::runtime_error when it cannot listen.
    explicit BankPage(ulvex::test::Stack& stack);
    ~BankPage();

    // "http://127.0.0.1:<port>": the origin that the bridge must serve.
    std::string origin() const;

    // Loads pages/<page> in headless chromium and waits (up to timeoutMs) until the page posts its
    // results; their JSON. Throws when the browser does not start or nothing arrives in time.
    nlohmann::json run(const std::string& page, int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The process that holds a lock file's fcntl lock (the running host app), or -1.
pid_t lockHolder(const std::string& lockPath);

}  // namespace banktest
