// The administrator-rights runner: the argument vector reaches the program unchanged (no shell),
// pkexec's own answers are told apart from the program's status, and the outcome arrives on the
// main queue after Run returned. A stand-in pkexec first on PATH records its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <optional>

#include "TestRoot.h"
#include "platform/AdminRunner.h"
#include "platform/ui/Application.h"

namespace {

using ulvex::admin::AdminResult;

struct AdminRunner : ::testing::Test {
    void SetUp() override {
        ulvex::ui::ensureApplication();
        bin = root.at("/bin");
        ulvex::test::makeDirs(bin);
        // Writes its arguments one a line, then exits with the status named by the file "status".
        ulvex::test::writeFile(bin + "/pkexec",
                               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root.path() +
                                   "/args\"\nexit $(cat \"" + root.path() + "/status\")\n");
        ::chmod((bin + "/pkexec").c_str(), 0755);
        oldPath = std::getenv("PATH");
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    // Runs through the system runner with pkexec answering status; the result as delivered.
    AdminResult RunWith(int status, const std::vector<std::string>& args) {
        ulvex::test::writeFile(root.at("/status"), std::to_string(status) + "\n");
        std::optional<AdminResult> got;
        bool onUiThread = false;
        ulvex::admin::SystemAdminRunner().Run("/bin/sh", args, [&](const AdminResult& r) {
            got = r;
            onUiThread = ulvex::ui::isUiThread();
        });
        EXPECT_FALSE(got) << "Run returned before the program ended";
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
        EXPECT_TRUE(onUiThread);
        return got.value_or(AdminResult{});
    }

    ulvex::test::TestRoot root;
    std::string bin, oldPath;
};

TEST_F(AdminRunner, ArgumentsReachTheProgramAsTheyAre) {
    const std::vector<std::string> args = {"/a path/with blanks.sh", "$(touch x); rm -rf /", ""};
    const AdminResult r = RunWith(0, args);
    EXPECT_EQ(r.kind, AdminResult::Exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ulvex::test::readFile(root.at("/args")), "/bin/sh\n/a path/with blanks.sh\n$(touch x); rm -rf /\n\n");
}

TEST_F(AdminRunner, PromptAnswersAreToldApartFromTheProgramsStatus) {
    const struct {
        int exit;
        AdminResult::Kind kind;
    } cases[] = {{126, AdminResult::Dismissed}, {127, AdminResult::NotAuthorised}, {3, AdminResult::Exited}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        const AdminResult r = RunWith(c.exit, {"x"});
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.status, c.exit);
    }
}

TEST_F(AdminRunner, MissingPromptProgramIsNotStarted) {
    ::setenv("PATH", root.at("/nowhere").c_str(), 1);
    std::optional<AdminResult> got;
    ulvex::admin::SystemAdminRunner().Run("/bin/sh", {}, [&](const AdminResult& r) { got = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(got->kind, AdminResult::NotStarted);
}

}  // namespace
