// Running a program with administrator rights after the system's authorisation prompt, without
// blocking the caller: the outcome is handed to a completion on the main queue. With a recording
// fake for tests.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ulvex {
namespace admin {

struct AdminResult {
    enum Kind {
        Exited,         // the program ran; status is its exit status (128 + n when signal n ended it)
        Dismissed,      // the person dismissed the prompt
        NotAuthorised,  // no authorisation could be obtained (or the prompt failed)
        NotStarted,     // the prompt program could not be started at all
    };
    Kind kind = NotStarted;
    int status = 0;
};

class IAdminRunner {
public:
    using Completion = std::function<void(const AdminResult&)>;
    virtual ~IAdminRunner() = default;
    // Starts program with args (an argument vector, never a shell string) as the administrator and
    // returns at once; done runs on the main queue when the program has ended or the prompt failed.
    // The program gets a cleared environment: pass what it needs (the install root) as arguments.
    virtual void Run(const std::string& program, const std::vector<std::string>& args, Completion done) = 0;
};

// The system's: pkexec PROGRAM ARGS..., waited for on a thread of its own.
IAdminRunner& SystemAdminRunner();

// pkexec's exit status (a waitpid status) as a result: 126 dismissed, 127 not authorised, any other
// the program's own status.
AdminResult AdminResultOfWaitStatus(int waitStatus);

// Records each run as its program and arguments; answers result through the main queue.
class RecordingAdminRunner : public IAdminRunner {
public:
    void Run(const std::string& program, const std::vector<std::string>& args, Completion done) override;
    std::vector<std::vector<std::string>> calls;
    AdminResult result{AdminResult::Exited, 0};
};

}  // namespace admin
}  // namespace ulvex
