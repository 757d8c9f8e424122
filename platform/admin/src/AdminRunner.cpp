/*
 * Starts a program through pkexec and reports how it ended. Run spawns the process on the calling
 * thread, a detached thread waits for it, and the decoded wait status goes to the completion
 * through the main queue. The recording runner starts nothing and answers by the same queue, so
 * callers see the same order of events.
 */
#include "platform/AdminRunner.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/ui/MainQueue.h"

extern char** environ;

namespace ulvex {
namespace admin {

namespace {

// pkexec's own answers besides the program's status.
enum : int { PKEXEC_DISMISSED = 126, PKEXEC_NOT_AUTHORISED = 127 };

class PkexecRunner : public IAdminRunner {
public:
    void Run(const std::string& program, const std::vector<std::string>& args, Completion done) override {
        std::vector<std::string> argv{"pkexec", program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        // raw points into the strings of argv, so argv must not change between here and the spawn.
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
            // Even this early failure goes through the queue, so done is not called from inside
            // Run.
            ui::MainQueue::async([done] { done(AdminResult{AdminResult::NotStarted, 0}); });
            return;
        }
        // The prompt and the program may take as long as the person needs: waited for here.
        std::thread([pid, done] {
            int status = 0;
            // A signal can interrupt the wait before the child has ended, so it is repeated.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            const AdminResult result = AdminResultOfWaitStatus(status);
            ui::MainQueue::async([done, result] { done(result); });
        }).detach();
    }
};

}  // namespace

AdminResult AdminResultOfWaitStatus(int waitStatus) {
    // Tested first because WEXITSTATUS has a meaning only after a normal exit. A program killed by
    // signal 9 gives 137, while one that exits with 3 gives 3.
    if (WIFSIGNALED(waitStatus)) return {AdminResult::Exited, 128 + WTERMSIG(waitStatus)};
    const int code = WEXITSTATUS(waitStatus);
    if (code == PKEXEC_DISMISSED) return {AdminResult::Dismissed, code};
    if (code == PKEXEC_NOT_AUTHORISED) return {AdminResult::NotAuthorised, code};
    return {AdminResult::Exited, code};
}

IAdminRunner& SystemAdminRunner() {
    static PkexecRunner runner;
    return runner;
}

void RecordingAdminRunner::Run(const std::string& program, const std::vector<std::string>& args, Completion done) {
    std::vector<std::string> call{program};
    call.insert(call.end(), args.begin(), args.end());
    calls.push_back(call);
    // Copied now, so a test may change result for the next run while this answer is still queued.
    const AdminResult answer = result;
    ui::MainQueue::async([done, answer] { done(answer); });
}

}  // namespace admin
}  // namespace ulvex
