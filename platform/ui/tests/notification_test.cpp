// The in-process and the distributed notification centres.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "TestRoot.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/Application.h"

using namespace ulvex::ui;
using namespace std::chrono_literals;

// Exercises two centres: one calls its observers directly on the posting thread, the other carries
// notifications between processes through sockets in a private folder. The in-process tests record
// calls in local variables. The distributed ones first set up a TestRoot and the application, then
// collect what arrives in an Inbox, because delivery may happen on another thread and later than
// the post. The encoding is tested by itself, without sockets.
TEST(NotificationCenter, MatchesNameAndSender) {
    NotificationCenter center;
    int senderA = 0, senderB = 0;
    std::vector<std::string> calls;
    center.addObserver(nullptr, "kHVRDeviceAdd", nullptr, [&](const Notification&) { calls.push_back("add/any"); });
    center.addObserver(nullptr, "kHVRDeviceAdd", &senderA, [&](const Notification&) { calls.push_back("add/A"); });
    // An empty name matches each posted name, as a null sender matches each sender.
    center.addObserver(nullptr, "", nullptr, [&](const Notification& n) { calls.push_back("any:" + n.name); });

    struct Case {
        std::string name;
        const void* sender;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"kHVRDeviceAdd", nullptr, {"add/any", "any:kHVRDeviceAdd"}},
        {"kHVRDeviceAdd", &senderA, {"add/any", "add/A", "any:kHVRDeviceAdd"}},
        {"kHVRDeviceAdd", &senderB, {"add/any", "any:kHVRDeviceAdd"}},
        {"kHVRDeviceRemove", &senderA, {"any:kHVRDeviceRemove"}},
    };
    for (const Case& c : cases) {
        calls.clear();
        center.post(c.name, c.sender);
        // Whole vectors are compared, so the order of registration counts too: a post from senderA
        // must give add/any, add/A, any.
        EXPECT_EQ(calls, c.expected) << c.name;
    }
}

TEST(NotificationCenter, UserInfoValues) {
    NotificationCenter center;
    Notification seen;
    center.addObserver(nullptr, "n", nullptr, [&](const Notification& n) { seen = n; });
    center.post("n");
    EXPECT_FALSE(seen.userInfo.has_value());
    EXPECT_EQ(seen.intValue("ULVEX_SOLTID"), std::nullopt);
    int param = 0;
    // intValue accepts several integer types, so 7u reads as 7 and -3LL as -3, while a string
    // gives nullopt. The pointer travels as it is, and any_cast must name its exact type, int*.
    center.post("n", nullptr, UserInfo{{"u32", 7u}, {"ll", -3LL}, {"s", std::string("x")}, {"GenKeyParam", &param}});
    EXPECT_EQ(seen.intValue("u32"), 7);
    EXPECT_EQ(seen.intValue("ll"), -3);
    EXPECT_EQ(seen.intValue("s"), std::nullopt);
    ASSERT_NE(seen.value("GenKeyParam"), nullptr);
    EXPECT_EQ(std::any_cast<int*>(*seen.value("GenKeyParam")), &param);
}

TEST(NotificationCenter, DeliveredOnThePostingThread) {
    NotificationCenter center;
    std::thread::id seen;
    center.addObserver(nullptr, "n", nullptr, [&](const Notification&) { seen = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.post("n");
    });
    // The join also orders the writes to seen and poster before the comparison below.
    t.join();
    EXPECT_EQ(seen, poster);
}

TEST(NotificationCenter, RemovalWaitsForADeliveryInProgress) {
    NotificationCenter center;
    std::atomic<bool> entered{false}, left{false};
    int owner = 0;
    // The 150 ms sleep holds the delivery open. entered tells the main thread that it may call
    // removeObserver in the middle of it, and left turns true only at the end, so a removal that
    // returned early would find left still false.
    center.addObserver(&owner, "n", nullptr, [&](const Notification&) {
        entered = true;
        std::this_thread::sleep_for(150ms);
        left = true;
    });
    std::thread t([&] { center.post("n"); });
    while (!entered) std::this_thread::yield();
    // Once this returns, a caller may destroy what the handler captured, so no call may still be
    // running.
    center.removeObserver(&owner);
    EXPECT_TRUE(left) << "removeObserver returned while the observer was still being called";
    t.join();
    left = false;
    center.post("n");
    EXPECT_FALSE(left);

    // An observer that removes itself from inside its handler does not wait for itself.
    NotificationCenter::Token token = 0;
    int calls = 0;
    // The handler captures token by reference because addObserver returns its value only after the
    // lambda has been built.
    token = center.addObserver(nullptr, "self", nullptr, [&](const Notification&) {
        calls++;
        center.removeObserver(token);
    });
    center.post("self");
    center.post("self");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserverSetEndsWithItsOwner) {
    NotificationCenter center;
    int calls = 0;
    {
        // The inner block ends the set while the centre lives on, so the second post meets a
        // centre whose observer has gone.
        ObserverSet set(center);
        set.add("n", nullptr, [&](const Notification&) { calls++; });
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);
}

namespace {

// Waits until pred holds or the time is up, running the UI thread's events meanwhile.
template <class Pred>
bool eventually(Pred pred, int ms = 3000) {
    // Only the nominal 10 ms waits are counted, so a slow pred stretches the limit: 3000 ms means
    // 300 checks. The check after the loop catches a condition that came true during the last
    // wait.
    for (int waited = 0; waited < ms; waited += 10) {
        if (pred()) return true;
        QTest::qWait(10);
    }
    return pred();
}

// Collects notifications together with the thread that delivered each. Both vectors grow under one
// lock, so equal indexes belong together. Tests poll size() and read the vectors directly once the
// expected number has arrived.
struct Inbox {
    std::mutex lock;
    std::vector<DistributedNotification> notes;
    std::vector<std::thread::id> threads;
    void add(const DistributedNotification& n) {
        std::lock_guard<std::mutex> g(lock);
        notes.push_back(n);
        threads.push_back(std::this_thread::get_id());
    }
    size_t size() {
        std::lock_guard<std::mutex> g(lock);
        return notes.size();
    }
};

}  // namespace

TEST(DistributedNotificationCenter, EncodingRoundTripAndMalformedInput) {
    DistributedNotification n{"MessageFromContainingApp", std::string("param text"), {{"k", "v"}, {"中", ""}}};
    std::string bytes = DistributedNotificationCenter::encode(n);
    auto back = DistributedNotificationCenter::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, n.name);
    EXPECT_EQ(back->object, n.object);
    EXPECT_EQ(back->userInfo, n.userInfo);
    DistributedNotification noObject{"x", std::nullopt, {}};
    EXPECT_EQ(DistributedNotificationCenter::decode(DistributedNotificationCenter::encode(noObject))->object,
              std::nullopt);

    std::string hugeCount = DistributedNotificationCenter::encode(noObject);
    // Without user info the encoding ends in the 4-byte entry count, low byte first. These bytes
    // announce 2147483647 entries with none following.
    hugeCount.replace(hugeCount.size() - 4, 4, "\xFF\xFF\xFF\x7F");
    // One entry {"k": "v"}, then the same key sent a second time.
    std::string twice = DistributedNotificationCenter::encode(DistributedNotification{"x", std::nullopt, {{"k", "v"}}});
    const std::string entry = twice.substr(twice.size() - 10);  // two texts: length 1 + "k", length 1 + "v"
    // The count lies in the 4 bytes before the 10-byte entry, so its low byte is at size - 14.
    // Raising it from 1 to 2 matches the entry appended next and leaves the repeated key as the
    // only thing wrong.
    twice[twice.size() - 14] = 2;
    twice += entry;
    // In order: nothing, another leading tag, the last byte missing, one byte too many, the huge
    // count, a stop after 8 bytes, and the repeated key.
    const std::string bad[] = {
        "", "UDN0" + bytes.substr(4), bytes.substr(0, bytes.size() - 1), bytes + "x", hugeCount,
        bytes.substr(0, 8), twice,
    };
    for (const std::string& b : bad) EXPECT_FALSE(DistributedNotificationCenter::decode(b));
}

TEST(DistributedNotificationCenter, DeliveredBetweenProcessesOfTheUser) {
    ulvex::test::TestRoot root;
    ensureApplication();
    DistributedNotificationCenter center;
    Inbox onReceiver, onMain;
    // addObserver answers 0 on failure, so a token other than 0 is needed before the child posts.
    ASSERT_NE(center.addObserver(nullptr, "MessageFromContainingApp", std::nullopt,
                                 [&](const DistributedNotification& n) { onReceiver.add(n); },
                                 DistributedNotificationCenter::Delivery::ReceiverThread), 0u);
    // The object text narrows the match: this observer gets one of the two notifications of this
    // name, the one above gets both.
    ASSERT_NE(center.addObserver(nullptr, "MessageFromContainingApp", std::string("only this"),
                                 [&](const DistributedNotification& n) { onMain.add(n); }), 0u);
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link in the folder's place would not pass for
    // it.
    ASSERT_EQ(::lstat(DistributedNotificationCenter::folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The child posts through a centre of its own and reports by exit code, as a failed assertion
    // in it would not reach this process. _exit skips the exit handlers and destructors it
    // inherited.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DistributedNotificationCenter poster;
        bool ok = poster.post({"MessageFromContainingApp", std::string("param"), {{"func", "GetVersion"}}}) &&
                  poster.post({"Other", std::nullopt, {}}) &&
                  poster.post({"MessageFromContainingApp", std::string("only this"), {}});
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Delivery through the main queue needs this thread's events to run, which eventually() sees
    // to. "Other" matches neither observer.
    EXPECT_TRUE(eventually([&] { return onReceiver.size() == 2 && onMain.size() == 1; }));
    ASSERT_EQ(onReceiver.size(), 2u);
    EXPECT_EQ(onReceiver.notes[0].object, std::string("param"));
    EXPECT_EQ(onReceiver.notes[0].userInfo.at("func"), "GetVersion");
    EXPECT_NE(onReceiver.threads[0], std::this_thread::get_id());
    ASSERT_EQ(onMain.size(), 1u);
    EXPECT_EQ(onMain.threads[0], std::this_thread::get_id());  // through the main queue

    // A socket left by a process that has ended is cleared by the next post.
    std::string stale = DistributedNotificationCenter::folder() + "/999999.0";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    // bind creates the file, and closing the descriptor leaves it behind with nobody listening, as
    // after a process that has ended.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_TRUE(center.post({"Other", std::nullopt, {}}));
    EXPECT_NE(::access(stale.c_str(), F_OK), 0);

    // After removal nothing more arrives.
    center.removeObserver(static_cast<const void*>(nullptr));
    center.post({"MessageFromContainingApp", std::string("param"), {}});
    // Both observers had a null owner, so the removal covers them; the wait gives a stray delivery
    // time to show up.
    QTest::qWait(100);
    EXPECT_EQ(onReceiver.size(), 2u);
}

TEST(DistributedNotificationCenter, RefusesFolderOthersCanEnterAndPeersOfAnotherUser) {
    ulvex::test::TestRoot root;
    ensureApplication();
    const std::string dir = DistributedNotificationCenter::folder();
    ulvex::test::makeDirs(dir, 0755);
    ::chmod(dir.c_str(), 0755);
    // At 0755 other users can enter the folder, so registering must answer 0 and posting false.
    // chmod sets that mode exactly, whatever the umask.
    DistributedNotificationCenter open;
    EXPECT_EQ(open.addObserver(nullptr, "", std::nullopt, [](const DistributedNotification&) {}), 0u);
    EXPECT_FALSE(open.post({"x", std::nullopt, {}}));
    ::chmod(dir.c_str(), 0700);

    if (::geteuid() != 0) GTEST_SKIP() << "the foreign-peer case needs root to act as another user";
    DistributedNotificationCenter center;
    Inbox inbox;
    ASSERT_NE(center.addObserver(nullptr, "", std::nullopt, [&](const DistributedNotification& n) { inbox.add(n); },
                                 DistributedNotificationCenter::Delivery::ReceiverThread), 0u);
    // Let another user reach the socket, then have it send a well-formed notification.
    ::chmod(root.path().c_str(), 0755);
    ::chmod(dir.c_str(), 0777);
    // The socket's name is not known here, so an entry that does not begin with a dot is taken for
    // it.
    std::string socketPath;
    for (int i = 0; i < 100 && socketPath.empty(); i++) {
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') socketPath = dir + "/" + e->d_name;
            ::closedir(d);
        }
    }
    ASSERT_FALSE(socketPath.empty());
    ::chmod(socketPath.c_str(), 0777);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group changes first, because after setuid has given up root, setgid would be
        // refused. Exit codes 2 and 3 tell a failed change of user from a failed connect.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        // The bytes are well formed, which leaves the sender's user as the only ground for
        // refusal.
        std::string bytes = DistributedNotificationCenter::encode({"Forged", std::nullopt, {}});
        // The centre may hang up at once: that is the refusal, not a failure of this process.
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // If the child never reached the socket, an inbox without its message would prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's process could not connect";
    ::chmod(dir.c_str(), 0700);
    // The folder must be back at 0700 by now, or this post would be refused as in the first half.
    EXPECT_TRUE(center.post({"Genuine", std::nullopt, {}}));
    EXPECT_TRUE(eventually([&] { return inbox.size() >= 1; }));
    // Gives a late "Forged" time to arrive before the count must be exactly 1.
    QTest::qWait(50);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox.notes[0].name, "Genuine");
}
