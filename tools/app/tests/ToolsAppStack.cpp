/*
 * Gives the end-to-end tests their shared stack, control of the installed program as a child
 * process, and a client for its bridge. A global test environment creates the stack before the
 * first test and destroys it after the last. The client stores a request, posts its id and
 * collects replies in a map filled by the notification callback; a mutex guards that map, and a
 * condition variable wakes the waiting test.
 */
#include "ToolsAppStack.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "BankPage.h"
#include "InstanceLock.h"
#include "Spawn.h"
#include "ToolsBridge.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace toolsapp_e2e {

namespace {

ulvex::test::Stack* g_stack = nullptr;

class StackEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ulvex::test::StackOptions options;
        options.startMonitor = false;  // started once the answer script is named
        options.launchApps = true;     // the monitor starts the tools app on a key's arrival
        g_stack = new ulvex::test::Stack(options);
        g_stack->answerScript("dialog VerifyPin\ntype _pinValue 12345678\nclick _done\n");
    }
    void TearDown() override {
        delete g_stack;
        g_stack = nullptr;
    }
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the environment and deletes it, so nothing here may.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);

}  // namespace

// Valid between SetUp and TearDown; outside them the pointer is null.
ulvex::test::Stack& stack() { return *g_stack; }

std::string installedProgram() {
    return ulvex::paths::applicationsDir() + "/HVR_VARNO_UsbKeyTools.app/Contents/MacOS/HVR_VARNO_UsbKeyTools";
}

pid_t lockHolder() { return banktest::lockHolder(UlvexTools::toolAppLockPath()); }

std::vector<pid_t> runningInstances() {
    std::vector<pid_t> found;
    for (pid_t pid : ulvex::test::launchedApps(stack().root().path())) {
        char exe[4096];
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        // readlink adds no terminator, so the string is built from the returned length. A process
        // that ended after it was listed gives -1 and is skipped.
        if (n > 0 && std::string(exe, static_cast<size_t>(n)) == installedProgram()) found.push_back(pid);
    }
    return found;
}

pid_t startApp(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited entry gives way to one of the same name in env: for "LANG=C" the '=' is at
        // index 4, so "LANG" is looked up, and on a match the entry is left out and added below
        // with the new value.
        if (!env.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken once the vector is complete, because growing it can move the strings and
    // leave earlier pointers dangling. The same holds for argv below, whose first element is the
    // program path.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = installedProgram();
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ulvex::test::spawnTied(program.c_str(), argv.data(), envp.data());
}

int waitExit(pid_t pid, int timeoutMs) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, so polling goes on until it returns the
    // pid. On a timeout the child is left running. A success reaps the child, so a second wait for
    // the same pid ends in -1.
    if (!ulvex::test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

BridgeClient::BridgeClient() {
    // Replies must be delivered off the test's thread, since reply() blocks that thread without
    // running an event loop.
    m_token = ulvex::ui::DistributedNotificationCenter::defaultCenter().addObserver(
        this, UlvexTools::toolsAppEndpoint().extensionId, std::nullopt,
        [this](const ulvex::ui::DistributedNotification& note) {
            const auto text = note.userInfo.find("userInfo");
            if (note.object != std::string(bridge::kMessageName) || text == note.userInfo.end()) return;
            // Parsing with exceptions off yields a discarded value for malformed text, which the
            // is_object test below rejects.
            bridge::json reply = bridge::json::parse(text->second, nullptr, false);
            if (!reply.is_object() || !reply.contains(bridge::kRequestIdKey)) return;
            std::lock_guard<std::mutex> guard(m_mutex);
            // Replies to one id are appended, not replaced, so a duplicate answer shows up in the
            // count of replies().
            m_replies[reply[bridge::kRequestIdKey].get<std::string>()].push_back(reply);
            m_changed.notify_all();
        },
        ulvex::ui::DistributedNotificationCenter::Delivery::ReceiverThread);
    EXPECT_NE(m_token, 0u);
}

BridgeClient::~BridgeClient() { ulvex::ui::DistributedNotificationCenter::defaultCenter().removeObserver(m_token); }

std::string BridgeClient::send(const bridge::json& param, const bridge::Endpoint& endpoint) {
    const std::string suiteName = endpoint.suite.empty() ? UlvexTools::toolsAppEndpoint().suite : endpoint.suite;
    // The process id and a counter make the id: the third send of process 4242 uses
    // "tools-test-4242-3". The counter belongs to the client, so two clients in one process would
    // repeat ids.
    const std::string id = "tools-test-" + std::to_string(::getpid()) + "-" + std::to_string(++m_next);
    ulvex::plist::Dict request;
    request[bridge::kParamKey] = param.dump();
    request[bridge::kRequestIdKey] = id;
    // The request is stored before it is announced, as the receiver looks it up by the id in the
    // notification. The notification is the same for every endpoint; just the suite differs.
    EXPECT_TRUE(ulvex::defaults::Suite(suiteName).setObject(id, request));
    notify(id);
    return id;
}

void BridgeClient::notify(const std::string& id) {
    ulvex::ui::DistributedNotification note{bridge::kRequestNotification, id, {}};
    EXPECT_TRUE(ulvex::ui::DistributedNotificationCenter::defaultCenter().post(note));
}

bridge::json BridgeClient::reply(const std::string& id, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before waiting, so a timeout of 0 reports what has already arrived.
    // The wait's result is ignored because the lookup below settles it.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_replies.count(id) != 0; });
    const auto it = m_replies.find(id);
    return it == m_replies.end() ? bridge::json() : it->second.front();
}

std::string BridgeClient::call(const bridge::json& param, int timeoutMs) {
    const bridge::json got = reply(send(param), timeoutMs);
    return got.is_object() && got.contains("ret") ? got["ret"].get<std::string>() : std::string("<none>");
}

// Counts replies, not ids: one id answered twice and another once give 3.
size_t BridgeClient::replies() {
    std::lock_guard<std::mutex> guard(m_mutex);
    size_t n = 0;
    for (const auto& [id, list] : m_replies) n += list.size();
    return n;
}

}  // namespace toolsapp_e2e
