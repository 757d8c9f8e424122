/*
 * Forks a child that gives up its privileges before running the test body, and passes the body's
 * result back through the exit status, which keeps only its low 8 bits.
 */
#include "OtherUser.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace ulvex {
namespace test {

int runAsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Groups and gid go first, because they can no longer be changed once the uid is given up.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() != kNobody)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void openRootForNobody(const std::string& root) {
    for (const std::string& dir : {root, root + "/tmp"})
        if (::chmod(dir.c_str(), 0711) != 0) throw std::runtime_error("chmod " + dir);
}

}  // namespace test
}  // namespace ulvex
