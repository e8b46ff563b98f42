// The dispatcher against a fake server: notices, keep-alive, and input the real server
// never sends.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <random>

#include <QElapsedTimer>

#include "ClientHarness.h"
#include "client/session/ContactTrees.h"
#include "client/session/IdleTimeSource.h"
#include "client/session/SettingsStore.h"
#include "protocol/MessageBuilder.h"

namespace oskel::test {
namespace {

using namespace std::chrono_literals;
using protocol::Command;

// Builds a complete Status message for one user id and status text, ready for the fake server to
// send.
std::vector<std::uint8_t> status(const std::string& id, const std::string& s)
{
    protocol::TStatusRecord r;
    r.UserID = id;
    r.Status = s;
    return protocol::buildStatus(r);
}

// Directory handed out at every full sign-in: the local user, two colleagues, and carl with two
// further fields. Ids outside this list, such as "zed" below, are expected to give no notice.
const std::string kDirectory =
    directoryLine("me") + directoryLine("anna") + directoryLine("bob") + directoryLine("carl", "2", "Support");

class DispatcherTest : public ::testing::Test {
protected:
    // Signs the client in at the fake server with the standard directory.
    void signIn(const std::string& online = "me\tOnline\r\n")
    {
        // The reply is sent only after waitForClient, so the fake server has a connection to write
        // to; each online entry is "id\tstatus\r\n".
        client.signIn(fake.port(), "me", "pw");
        ASSERT_TRUE(fake.waitForClient());
        fake.send(sucLog(kDirectory, online));
        ASSERT_TRUE(client.waitSignedIn());
    }
    // Messages the client sent on the current connection, by name.
    int sent(Command c)
    {
        const QByteArray b = fake.received();
        int n = 0;
        // Walks the raw bytes as a chain of messages, each a 16-byte header followed by Length
        // body bytes. The loop stops once fewer than 16 bytes remain, so a header that has not
        // fully arrived is not counted. A Login is 16 + 43 = 59 bytes, which is why other tests
        // wait for received().size() >= 59.
        for (qsizetype at = 0; at + 16 <= b.size();) {
            const auto h = protocol::TMsgHeader::decode(
                std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(b.constData() + at), 16));
            // The comparison yields true or false, adding one for each header whose command
            // matches.
            n += h.command() == c;
            at += 16 + h.Length;
        }
        return n;
    }

    FakeServer fake;
    ClientUnderTest client;
};

TEST_F(DispatcherTest, sign_in_and_sign_out_notices)
{
    signIn("me\tOnline\r\n");
    struct Case {
        std::string from;
        std::string to;
        QString notiLogin;
        QString notiLogout;
        QString notice; // empty: none
        QString sound;
    };
    // notice and sound are expected only when the matching NOTILOGIN or NOTILOGOUT setting is "1".
    // For example, Online to Invisible with NOTILOGIN "0" still gives a sign-out, because only
    // NOTILOGOUT governs it.
    const Case cases[] = {
        {"Offline", "Online", "1", "1", "bob has just signed in.", "Online.wav"},
        {"Invisible", "Away", "1", "1", "bob has just signed in.", "Online.wav"},
        {"Offline", "N/A", "1", "1", "bob has just signed in.", "Online.wav"},
        {"Gone", "Busy", "1", "1", "bob has just signed in.", "Online.wav"}, // from a status we do not know
        {"Busy", "Online", "1", "1", {}, {}}, // back at the desk: no sign-in
        {"Away", "Online", "1", "1", {}, {}},
        {"N/A", "Online", "1", "1", {}, {}},
        {"Away", "Busy", "1", "1", {}, {}},
        {"Online", "Invisible", "0", "1", "bob has just signed out.", "Offline.wav"},
        {"Busy", "Offline", "1", "1", "bob has just signed out.", "Offline.wav"},
        {"Online", "Offline", "1", "0", {}, {}},
        {"Offline", "Online", "0", "1", {}, {}},
        {"Online", "Gone", "1", "1", {}, {}}, // an unknown name: no notice, shown offline
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        client->settings().SetSetting("me", "NOTILOGIN", c.notiLogin);
        client->settings().SetSetting("me", "NOTILOGOUT", c.notiLogout);
        // Bob is first moved to the starting status, and the test waits for it. Notices are then
        // cleared, so only the from-to step under test is counted.
        fake.send(status("bob", c.from));
        ASSERT_TRUE(
            waitUntil([&] { return client->trees().findUser("bob")->Status == QString::fromStdString(c.from); }));
        client.notices.clear();
        client.sounds.clear();
        fake.send(status("bob", c.to));
        ASSERT_TRUE(waitUntil([&] { return client->trees().findUser("bob")->Status == QString::fromStdString(c.to); }));
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(client.notices.empty());
            EXPECT_TRUE(client.sounds.empty());
        } else {
            ASSERT_EQ(client.notices.size(), 1u);
            EXPECT_EQ(client.notices[0].title, "");
            EXPECT_EQ(client.notices[0].text, c.notice);
            EXPECT_EQ(client.notices[0].icon, client::UserNotices::NoticeIcon::Information);
            EXPECT_EQ(client.notices[0].seconds, 10);
            EXPECT_EQ(client.sounds, QStringList{c.sound});
        }
    }
    // The last case leaves bob at the unknown "Gone", which counts as offline.
    EXPECT_EQ(client->trees().findUser("bob")->OnlineFlag, 0);
    // Users not in the directory and the local user give no notice.
    client.notices.clear();
    fake.send(status("zed", "Online"));
    // Upper-case "ME" still reaches the local user. Waiting for it also lets the earlier "zed"
    // message be handled before notices are checked.
    fake.send(status("ME", "Busy"));
    ASSERT_TRUE(waitUntil([&] { return client->trees().localUser()->Status == "Busy"; }));
    EXPECT_TRUE(client.notices.empty());
}

TEST_F(DispatcherTest, colleagues_online_before_a_lost_connection_are_not_announced_when_they_come_back)
{
    // Bob and anna are online in the sign-in reply, so the client knows them as online before the
    // connection drops.
    signIn("me\tOnline\r\nbob\tOnline\r\nanna\tAway\r\n");
    ASSERT_EQ(client->trees().findUser("anna")->Status, "Away");
    // The server restarts: everybody is shown offline until the client is signed in again.
    fake.closeClient();
    ASSERT_TRUE(client.waitSignedOut());
    EXPECT_EQ(client->trees().findUser("bob")->Status, "Offline");
    // Waits for the second connection and its full 59-byte Login before answering it.
    ASSERT_TRUE(waitUntil([&] { return fake.connections() == 2 && fake.received().size() >= 59; }));
    fake.send(sucLog(kDirectory, "me\tOnline\r\n"));
    ASSERT_TRUE(client.waitSignedIn());
    client.notices.clear();
    client.sounds.clear();
    // Everybody signs in again; only carl, who was not online before, is news.
    fake.send(status("bob", "Online"));
    fake.send(status("anna", "Away"));
    fake.send(status("carl", "Online"));
    // Carl's status is the last one sent, so once it shows, bob's and anna's have been handled
    // too.
    ASSERT_TRUE(waitUntil([&] { return client->trees().findUser("carl")->Status == "Online"; }));
    ASSERT_EQ(client.notices.size(), 1u);
    EXPECT_EQ(client.notices[0].text, "carl has just signed in.");
    EXPECT_EQ(client.notices[0].subject, client::NoticeSubject::user("carl"));
    // Later sign-outs and sign-ins of bob are announced as usual.
    client.notices.clear();
    fake.send(status("bob", "Offline"));
    fake.send(status("bob", "Online"));
    // Two notices are expected: the sign-out, then the sign-in at index 1.
    ASSERT_TRUE(waitUntil([&] { return client.notices.size() == 2; }));
    EXPECT_EQ(client.notices[1].text, "bob has just signed in.");
}

TEST_F(DispatcherTest, alive_only_while_signed_in_and_re_sign_in_with_flag_one)
{
    client.signIn(fake.port(), "me", "pw");
    ASSERT_TRUE(fake.waitForClient());
    // The fake server does not reply, so the client stays in the signing-in state while the
    // keep-alive interval passes several times.
    spin(500ms); // signing in: several keep-alive intervals pass
    EXPECT_EQ(sent(Command::Login), 1);
    EXPECT_EQ(sent(Command::Alive), 0);
    // Byte 16 + 42 is the last of the 43 Login body bytes, the flag that asks for the directory.
    EXPECT_EQ(static_cast<std::uint8_t>(fake.received().at(16 + 42)), 0) << "the first sign-in asks for the directory";
    fake.send(sucLog(kDirectory, "me\tOnline\r\n"));
    ASSERT_TRUE(client.waitSignedIn());
    EXPECT_TRUE(waitUntil([&] { return sent(Command::Alive) >= 2; }));
    EXPECT_EQ(sent(Command::Status), 1) << "the own status is sent at sign-in";

    fake.closeClient();
    ASSERT_TRUE(client.waitSignedOut());
    ASSERT_TRUE(waitUntil([&] { return fake.connections() == 2 && fake.received().size() >= 59; }));
    EXPECT_EQ(static_cast<std::uint8_t>(fake.received().at(16 + 42)), 1) << "a re-sign-in asks for no directory";
    // After reconnecting, the client is not yet signed in, so no Alive may appear on the new
    // connection.
    spin(400ms);
    EXPECT_EQ(sent(Command::Alive), 0);
}

TEST_F(DispatcherTest, a_burst_of_statuses_in_one_read_is_one_layout_change_per_model)
{
    signIn("me\tOnline\r\n");
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 5000; ++i) {
        // Odd i goes to anna and even i to carl. The status is Online when i is divisible by 3,
        // and Busy otherwise.
        const auto m = status(i % 2 ? "anna" : "carl", i % 3 ? "Busy" : "Online");
        burst.insert(burst.end(), m.begin(), m.end());
    }
    const auto reads = client->connection().readsHandled();
    const int layouts = client->trees().tvAll().layoutChanges();
    fake.send(burst);
    // The one frame beyond 5000 is taken to be the sign-in reply on this connection.
    ASSERT_TRUE(waitUntil([&] { return client->connection().framesHandled() >= 5000 + 1; }));
    const auto readsUsed = client->connection().readsHandled() - reads;
    // Layout changes may not exceed the number of reads. A read carrying hundreds of statuses must
    // give one layout change, not one per status.
    EXPECT_LE(client->trees().tvAll().layoutChanges() - layouts, static_cast<int>(readsUsed));
    EXPECT_LT(readsUsed, 100u);
    // The last of each: anna at 4999 (Busy), carl at 4998 (Online).
    EXPECT_EQ(client->trees().findUser("anna")->Status, "Busy");
    EXPECT_EQ(client->trees().findUser("carl")->Status, "Online");
    std::cout << "5000 statuses came in " << readsUsed << " reads\n";
}

TEST_F(DispatcherTest, hostile_input_closes_the_connection_and_the_client_signs_in_again)
{
    signIn();
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> bytes;
    };
    const Case cases[] = {
        {"a sign-in reply announcing a directory of 1 GB",
         [] {
             // The sign-in reply's body has 152 fixed bytes followed by trailing texts. The 32-bit
             // value at body offset 144 announces the first text's length. It is raised to 1 <<
             // 30, but only the 100 real bytes are kept.
             auto m = sucLog(std::string(100, 'x'), "");
             protocol::putI32(m.data() + 16 + 144, 1 << 30);
             m.resize(16 + 152 + 100);
             return m;
         }},
        {"a status record of the wrong size",
         [] {
             auto m = status("anna", "Busy");
             // Offset 12 is the header's Length field. Setting it to 31 makes the frame disagree
             // with the 32-byte Status body.
             protocol::putI32(m.data() + 11 + 1, 31);
             return m;
         }},
        {"an unknown command with a body beyond 64 KiB",
         [] {
             // Hand-made header: a length byte and the name "bogus", then Length 70000, above 64
             // KiB, with no body.
             std::vector<std::uint8_t> m(16, 0);
             m[0] = 5;
             std::memcpy(m.data() + 1, "bogus", 5);
             protocol::putI32(m.data() + 12, 70000);
             return m;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int connections = fake.connections();
        const auto violations = client->connection().framingViolations();
        fake.send(c.bytes());
        ASSERT_TRUE(client.waitSignedOut());
        // Each hostile frame must raise the violation counter by exactly one before the client
        // disconnects.
        EXPECT_EQ(client->connection().framingViolations(), violations + 1);
        ASSERT_TRUE(waitUntil([&] { return fake.connections() == connections + 1 && fake.received().size() >= 59; }));
        // A re-sign-in asks for no directory, so the reply carries an empty one.
        fake.send(sucLog({}, "me\tOnline\r\n"));
        ASSERT_TRUE(client.waitSignedIn());
    }
    // A truncated record followed by the end of the connection; an unknown small message is skipped.
    std::vector<std::uint8_t> unknown(16 + 10, 0);
    unknown[0] = 4;
    std::memcpy(unknown.data() + 1, "nope", 4);
    protocol::putI32(unknown.data() + 12, 10);
    fake.send(unknown);
    fake.send(status("anna", "Busy"));
    ASSERT_TRUE(waitUntil([&] { return client->trees().findUser("anna")->Status == "Busy"; }));
    const auto half = status("anna", "Away");
    // Sends only 30 of the 48 status bytes: the header plus 14 body bytes. The connection is then
    // closed before the rest arrives.
    fake.send(std::vector<std::uint8_t>(half.begin(), half.begin() + 30));
    const int connections = fake.connections();
    fake.closeClient();
    ASSERT_TRUE(client.waitSignedOut());
    ASSERT_TRUE(waitUntil([&] { return fake.connections() == connections + 1; }));
    // After the sign-out, anna is shown Offline, not Busy or the half-sent Away.
    EXPECT_EQ(client->trees().findUser("anna")->Status, "Offline");
}

// Idle-time source whose value the test sets directly instead of measuring input.
class FakeIdle : public client::IdleTimeSource {
public:
    std::int64_t idleSeconds() const override { return seconds; }
    std::int64_t seconds = 0;
};

TEST_F(DispatcherTest, inactivity_sets_na_and_activity_restores_the_status)
{
    FakeIdle idle;
    signIn();
    // LEAVEMIN "2" means a 120-second threshold. The test shows 119 s does not trigger and 120 s
    // does.
    client->settings().SetSetting("me", "LEAVEMIN", "2");
    client->setIdleTimeSource(&idle);
    idle.seconds = 119;
    spin(200ms);
    EXPECT_EQ(client->state().MyStatus, "Online");
    idle.seconds = 120;
    ASSERT_TRUE(waitUntil([&] { return client->state().MyStatus == "N/A"; }));
    // SavedStatus holds the status in force before N/A, which is restored on activity.
    EXPECT_EQ(client->state().SavedStatus, "Online");
    // The first Status was sent at sign-in, and the second carries N/A.
    EXPECT_TRUE(waitUntil([&] { return sent(Command::Status) == 2; })) << "N/A is sent";
    idle.seconds = 3;
    ASSERT_TRUE(waitUntil([&] { return client->state().MyStatus == "Online"; }));
    // Once restored, SavedStatus is emptied.
    EXPECT_TRUE(client->state().SavedStatus.isEmpty());
    // Switched off: nothing happens.
    client->settings().SetSetting("me", "CHGSTATUS", "0");
    idle.seconds = 1000;
    spin(200ms);
    EXPECT_EQ(client->state().MyStatus, "Online");
    // idle is a local of the test body, while the fixture's client outlives it. The source is
    // cleared before idle is destroyed.
    client->setIdleTimeSource(nullptr);
}

TEST(NetworkTest, the_network_coming_back_signs_in_again_at_once)
{
    FakeServer fake;
    // A 60-second retry interval ensures the periodic timer cannot explain a reconnect within this
    // test.
    ClientUnderTest client([](client::SessionOptions& o) { o.logIntervalMs = 60000; });
    client.signIn(fake.port(), "me", "pw");
    ASSERT_TRUE(fake.waitForClient());
    fake.send(sucLog(kDirectory, "me\tOnline\r\n"));
    ASSERT_TRUE(client.waitSignedIn());
    fake.closeClient();
    ASSERT_TRUE(client.waitSignedOut());
    spin(300ms);
    EXPECT_EQ(fake.connections(), 1) << "the 60 s timer has not fired";
    // A burst of reachability reports makes one attempt.
    client->networkReachable();
    client->networkReachable();
    client->networkReachable();
    ASSERT_TRUE(waitUntil([&] { return fake.connections() == 2; }));
    spin(200ms);
    EXPECT_EQ(fake.connections(), 2);
    EXPECT_EQ(client->connection().connectAttempts(), 2u);
}

TEST(ConnectTest, a_connect_that_hangs_is_given_up)
{
    // A listener whose accept queue is full: the kernel drops further handshakes, so a
    // connect neither succeeds nor fails.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A backlog of 0 with four nonblocking connects fills the accept queue. Nothing ever calls
    // accept.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    // Gives the filler handshakes time to settle before the client tries.
    spin(100ms);

    ClientUnderTest client([](client::SessionOptions& o) { o.connectTimeoutMs = 700; });
    bool failed = false;
    QObject::connect(&client.core(), &client::TdmMain::connectFailed, [&] { failed = true; });
    QElapsedTimer t;
    t.start();
    client.signIn(ntohs(a.sin_port), "me", "pw");
    // The 5-second limit is well above the 700 ms connect timeout.
    ASSERT_TRUE(waitUntil([&] { return failed; }, 5s));
    // Allows 50 ms of slack below the 700 ms timeout for timer precision.
    EXPECT_GE(t.elapsed(), 650);
    EXPECT_EQ(client->connectionState(), client::TdmMain::ConnectionState::Disconnected);
    ASSERT_EQ(client.boxes.size(), 1u);
    EXPECT_EQ(client.boxes[0].text,
              "The connection to the server cannot be established.\r\n\r\nPlease check your connection settings.");
    for (int f : fillers)
        ::close(f);
    ::close(listener);
}

// Returns the peak resident set size, which Linux reports in kilobytes. Because it is a peak,
// later differences measure growth of the high-water mark.
long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST_F(DispatcherTest, random_frames_never_crash_and_memory_stays_bounded)
{
    signIn();
    // A fixed seed makes every run send the same byte stream, so a failure can be repeated.
    std::mt19937 rng(20240501);
    const Command commands[] = {Command::SucLog,   Command::FailLog,  Command::Chat,   Command::AVInvite,
                                Command::MultChat, Command::FileSend, Command::Status, Command::ChgPass,
                                Command::ChgInfo,  Command::Alive,    Command::Login};
    // Body sizes in the same order as commands. A Status body is 32 bytes and a Login body 43.
    const std::int32_t sizes[] = {152, 101, 161, 259, 244, 453, 32, 42, 580, 0, 43};
    const long rssBefore = maxRssKb();
    for (int round = 0; round < 12; ++round) {
        std::vector<std::uint8_t> stream;
        for (int i = 0; i < 300; ++i) {
            const std::size_t k = rng() % std::size(commands);
            std::int32_t len = sizes[k];
            // One message in 20, on average, gets a random length from 0 to 999 instead of its
            // usual size.
            if (rng() % 20 == 0)
                len = static_cast<std::int32_t>(rng() % 1000); // mostly right, sometimes not
            std::vector<std::uint8_t> body(static_cast<std::size_t>(std::max(len, 0)));
            for (auto& b : body)
                b = static_cast<std::uint8_t>(rng());
            // Keep the trailing texts small so the stream stays a stream of messages.
            if (commands[k] == Command::SucLog && body.size() >= 152) {
                // Offsets 144 and 148 hold the two trailing text lengths of a sign-in reply.
                // Capping them below 300 keeps the announced texts small.
                protocol::putI32(body.data() + 144, static_cast<std::int32_t>(rng() % 300));
                protocol::putI32(body.data() + 148, static_cast<std::int32_t>(rng() % 300));
            }
            if (commands[k] == Command::Status && body.size() >= 32 && rng() % 2) {
                // Copies "anna" with its terminating zero, five bytes, so about half of the Status
                // messages name a directory user.
                std::memcpy(body.data(), "anna", 5);
            }
            auto m = protocol::buildMessage(commands[k], body);
            protocol::putI32(m.data() + 12, len);
            stream.insert(stream.end(), m.begin(), m.end());
        }
        const int connections = fake.connections();
        fake.send(stream);
        // Closing after a short pause forces a reconnect each round, whether or not the client had
        // already dropped the connection over a bad frame.
        spin(50ms);
        fake.closeClient();
        ASSERT_TRUE(
            waitUntil([&] { return fake.connections() == connections + 1 && fake.received().size() >= 59; }, 5s))
            << "round " << round;
        fake.send(sucLog(kDirectory, "me\tOnline\r\n"));
        ASSERT_TRUE(client.waitSignedIn()) << "round " << round;
    }
    // 64 * 1024 kB is 64 MiB of growth allowed across all twelve rounds.
    EXPECT_LT(maxRssKb() - rssBefore, 64 * 1024) << "kB more at the peak";
}

} // namespace
} // namespace oskel::test
