// The host app's log: its line form, the size rule and folders that are links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "TestRoot.h"
#include "bridges/BridgeLog.h"

namespace {

TEST(BridgeLog, LinesCarryTheTimeAndEndWithBlankCrLf) {
    ulvex::test::TestRoot root;
    bridge::BridgeLog log("/tmp/varno/deeper", "safariVARNO.log");
    EXPECT_EQ(log.path(), root.at("/tmp/varno/deeper/safariVARNO.log"));
    log.writef("GetMdediaID load failed,reasion is : %s", "why");
    // Longer than the limit on purpose, to show the cut in the second line.
    log.write(std::string(6000, 'x'));
    const std::string text = ulvex::test::readFile(log.path());
    EXPECT_TRUE(std::regex_match(text.substr(0, text.find('\n') + 1),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GetMdediaID load failed,reasion is : why \r\n)")))
        << text.substr(0, 80);
    const std::string second = text.substr(text.find('\n') + 1);
    // 19 bytes of time, a blank, the cut message, then blank, CR and LF: 5142 in all.
    EXPECT_EQ(second.size(), 19 + 1 + 5119 + 3u) << "the message is cut to 5119 bytes";
}

TEST(BridgeLog, AFileOver15MiBIsDeletedAndTheLineDropped) {
    ulvex::test::TestRoot root;
    bridge::BridgeLog log("/tmp/varno", "safariVARNO.log");
    log.write("first");
    // Extending the file with truncate takes it past the 15 MiB limit without writing the data.
    ASSERT_EQ(::truncate(log.path().c_str(), 16 * 1024 * 1024), 0);
    log.write("dropped");
    EXPECT_NE(::access(log.path().c_str(), F_OK), 0) << "deleted";
    // The line that met the oversized file is lost with it; the next one starts a new file.
    log.write("new");
    const std::string text = ulvex::test::readFile(log.path());
    EXPECT_NE(text.find(" new \r\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(BridgeLog, LinksAreNotFollowed) {
    ulvex::test::TestRoot root;
    ulvex::test::makeDirs(root.at("/elsewhere"));
    // First case: the log's folder itself is a link to an existing folder, where a followed link
    // would leave the file.
    ASSERT_EQ(::symlink(root.at("/elsewhere").c_str(), root.at("/tmp/varno").c_str()), 0);
    bridge::BridgeLog log("/tmp/varno", "safariVARNO.log");
    log.write("through a folder link");
    EXPECT_NE(::access(root.at("/elsewhere/safariVARNO.log").c_str(), F_OK), 0);

    ::unlink(root.at("/tmp/varno").c_str());
    ulvex::test::makeDirs(root.at("/tmp/varno"));
    // Second case: the folder is real and the file is a link. Its target does not exist, so a
    // write that followed the link would show by creating it.
    ASSERT_EQ(::symlink(root.at("/elsewhere/target").c_str(), log.path().c_str()), 0);
    log.write("through a file link");
    EXPECT_NE(::access(root.at("/elsewhere/target").c_str(), F_OK), 0);
}

}  // namespace
