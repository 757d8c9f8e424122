// The bundle's repair script, run as the administrator's runner would run it (told the install
// root and the bank): it ends the monitor that holds the lock file and starts the installed one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdlib>

#include "TestRoot.h"

namespace {

const std::string kScript = std::string(std::getenv("ULVEX_SOURCE_DIR")) + "/tools/mainwindow/script.sh";
const std::string kInstall = "/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor";

int RunScript(const std::vector<std::string>& args) {
    QStringList list{QString::fromStdString(kScript)};
    for (const auto& a : args) list << QString::fromStdString(a);
    QProcess sh;
    sh.start("/bin/sh", list);
    EXPECT_TRUE(sh.waitForFinished(20000));
    return sh.exitCode();
}

TEST(RepairScript, RestartsTheMonitorThatHoldsTheLock) {
    ulvex::test::TestRoot root;
    // A running monitor: a process holding a write lock on the lock file.
    ulvex::test::makeDirs(root.at("/run/ulvex"));
    const std::string lock = root.at("/run/ulvex/MonitorApp_VARNO.lock");
    QProcess monitor;
    monitor.start("python3", {"-c",
                              "import fcntl,sys,time\nf=open(sys.argv[1],'w')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                              "print('held',flush=True)\ntime.sleep(60)\n",
                              QString::fromStdString(lock)});
    ASSERT_TRUE(monitor.waitForReadyRead(10000));
    // The installed monitor: records that it was started, and with which root.
    const std::string program = root.at(kInstall + "/UlvexMonitor_VARNO");
    ulvex::test::writeFile(program, "#!/bin/sh\necho \"$ULVEX_ROOT\" > \"" + root.at("/started") + "\"\n");
    ::chmod(program.c_str(), 0755);

    EXPECT_EQ(RunScript({root.path(), "VARNO"}), 0);
    EXPECT_TRUE(monitor.waitForFinished(10000)) << "the running monitor was ended";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ulvex::test::readFile(root.at("/started")).empty(); }, 10000));
    EXPECT_EQ(ulvex::test::readFile(root.at("/started")), root.path() + "\n");
}

TEST(RepairScript, RefusesABankCodeThatCouldNameAnotherPath) {
    ulvex::test::TestRoot root;
    EXPECT_EQ(RunScript({root.path(), "../x"}), 2);
    EXPECT_EQ(RunScript({root.path(), "VARNO"}), 1) << "no installed monitor";
}

}  // namespace
