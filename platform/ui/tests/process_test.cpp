// The layer in a process of its own: no display, an answer script, the first dialog on a thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "LanguageFixture.h"
#include "TestRoot.h"

// Starts the sample program as a separate process and judges it by its exit code and captured
// output. runSample filters the environment, spawns the program, drains its pipes and waits for
// it. Each test writes an answer script and passes its path in an environment variable: one script
// leads to an accepted dialog, the other waits for a dialog that never appears.
extern char** environ;

namespace {

// status stays -1 when nothing was started. Otherwise it is the exit code, or 128 plus the signal
// number: signal 11 gives 139.
struct SampleRun {
    int status = -1;
    std::string out, err;
};

// Runs the sample app with the environment of this process minus every display variable, plus extra.
SampleRun runSample(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string v = *e;
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            v.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    // envp and argv point into the strings of env and all, so those must be complete first:
    // growing them later could move the strings. Both arrays end in a null pointer.
    std::vector<char*> envp, argv;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = ULVEX_UI_SAMPLE_APP;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    SampleRun run;
    if (::pipe(out) != 0 || ::pipe(err) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The parent closes its own copies of the write ends after the spawn; otherwise the reads
    // below would never meet end of file.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc == 0) {
        // Reading comes before waitpid, because a child blocked on a full pipe would never exit.
        for (auto [fd, text] : {std::pair{out[0], &run.out}, {err[0], &run.err}}) {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

}  // namespace

TEST(UiProcess, AnswerScriptAnswersADialogOnAThreadWithoutDisplay) {
    j6test::LanguageRoot root;
    std::string script = root.at("/tmp/answers.txt");
    // The five-digit PIN brings up the alert; the script dismisses it and enters six digits. The
    // name is typed only once, so name=bob shows that the dialog kept it.
    ulvex::test::writeFile(script,
                           "# answers for the sample dialog\n"
                           "dialog SampleDialog\n"
                           "type _name bob\n"
                           "type _pinValue 12345\n"
                           "click _done\n"
                           "dialog alert\n"
                           "click alertButton1000\n"
                           "dialog SampleDialog\n"
                           "type _pinValue 123456\n"
                           "wait 50\n"
                           "click _done\n");
    for (const char* mode : {"--thread", "--main"}) {
        SampleRun run = runSample({mode, "--lcid", "1033"}, {"ULVEX_UI_ANSWER_SCRIPT=" + script});
        EXPECT_EQ(run.status, 0) << mode << "\n" << run.out << run.err;
        // The platform variable was stripped from the environment, so the program chose offscreen
        // itself. pin-length=0 shows that the PIN is gone once the dialog has ended.
        EXPECT_NE(run.out.find("result=1 name=bob pin-length=0 platform=offscreen"), std::string::npos)
            << mode << "\n" << run.out << run.err;
    }
}

TEST(UiProcess, AnswerScriptThatCannotBeFollowedEndsTheRun) {
    j6test::LanguageRoot root;
    std::string script = root.at("/tmp/answers.txt");
    ulvex::test::writeFile(script, "dialog NoSuchDialog\n");
    SampleRun run = runSample({}, {"ULVEX_UI_ANSWER_SCRIPT=" + script, "ULVEX_UI_ANSWER_TIMEOUT_MS=300"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The sample also exits with 1 when its dialog is not accepted, so the message is what
    // identifies the cause.
    EXPECT_NE(run.err.find("no window \"NoSuchDialog\""), std::string::npos) << run.err;
}
