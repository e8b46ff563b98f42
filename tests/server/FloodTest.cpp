// Floods cost their sender time: a session's bytes and status changes are metered and
// its reading paused over the limit, nothing dropped; relayed invitations are bounded
// per source address and per addressee, what is over dropped and counted.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ServerHarness.h"
#include "protocol/Datagram.h"
#include "protocol/MessageBuilder.h"
#include "server/config/IniFile.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;
using Clock = std::chrono::steady_clock;

namespace {
ServerOptions withSettings(std::function<void(server::ServerSettings&)> change)
{
    ServerOptions options;
    options.change = std::move(change);
    return options;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How many invitations arrive until the connection falls silent.
int invitesReceived(TestClient& client)
{
    int n = 0;
    while (client.nextOf(Command::AVInvite, 700ms))
        ++n;
    return n;
}
} // namespace

// A chat flood to a user who does not read for a while: the sender is slowed to the
// limit, the reader keeps his connection and gets every message in order.
TEST(Flood, chat_flood_slows_its_sender_and_the_slow_reader_keeps_his_connection)
{
    constexpr std::uint64_t kRate = 3'000'000;
    constexpr int kMessages = 400;
    constexpr std::size_t kText = 50'000; // 20 MB in all
    TestServer server(withSettings([](server::ServerSettings& s) { s.SessionBytesPerSecond = kRate; }));
    server.addUser("mallory", "m");
    server.addUser("bob", "b");
    TestClient mallory(server.port());
    TestClient bob(server.port());
    ASSERT_EQ(mallory.login("mallory", "m")->command, Command::SucLog);
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    // A small receive buffer, so that what bob does not read waits in the server.
    const int small = 64 * 1024;
    ::setsockopt(bob.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    const auto start = Clock::now();
    std::thread flood([&] {
        for (int i = 0; i < kMessages; ++i) {
            std::string text = std::to_string(i) + ":";
            text.resize(kText, 'x');
            mallory.sendChat("mallory", "bob", text);
        }
    });
    std::this_thread::sleep_for(1500ms); // bob reads nothing meanwhile
    int received = 0;
    while (received < kMessages) {
        const auto m = bob.nextOf(Command::Chat, 10s);
        if (!m)
            break;
        EXPECT_EQ(m->text1.substr(0, m->text1.find(':')), std::to_string(received));
        ++received;
    }
    flood.join();
    EXPECT_EQ(received, kMessages);
    EXPECT_FALSE(bob.closedByServer(100ms));
    // 20 MB at 3 MB/s after a burst of 3 MB: the sender took at least 5 s.
    EXPECT_GE(secondsSince(start), 4.0);
}

// A status flood is slowed to its limit and every change still reaches the others.
TEST(Flood, status_flood_is_slowed_not_dropped)
{
    constexpr int kRate = 10;
    constexpr int kChanges = 40;
    TestServer server(withSettings([](server::ServerSettings& s) { s.SessionStatusPerSecond = kRate; }));
    server.addUser("mallory", "m");
    server.addUser("carol", "c");
    TestClient mallory(server.port());
    TestClient carol(server.port());
    ASSERT_EQ(mallory.login("mallory", "m")->command, Command::SucLog);
    ASSERT_EQ(carol.login("carol", "c")->command, Command::SucLog);
    const auto start = Clock::now();
    for (int i = 0; i < kChanges; ++i)
        mallory.sendStatus("mallory", i % 2 ? "Busy" : "Away");
    int heard = 0;
    while (heard < kChanges) {
        const auto m = carol.nextOf(Command::Status, 5s);
        if (!m)
            break;
        if (m->record<protocol::TStatusRecord>().UserID == "mallory")
            ++heard;
    }
    EXPECT_EQ(heard, kChanges);
    // 40 changes at 10 a second after a burst of 10: at least 3 s.
    EXPECT_GE(secondsSince(start), 2.5);
}

// Invitations are bounded per source address and per addressee; what is over is
// dropped and counted.
TEST(Flood, relayed_invitations_are_bounded_per_source_and_per_addressee)
{
    TestServer server(withSettings([](server::ServerSettings& s) { s.InvitesPerSecond = 20; }));
    server.addUser("bob", "b");
    server.addUser("carol", "c");
    server.addUser("mallory", "m");
    TestClient bob(server.port());
    TestClient carol(server.port());
    TestClient mallory(server.port()); // only a signed-in user's invitations are relayed
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    ASSERT_EQ(carol.login("carol", "c")->command, Command::SucLog);
    ASSERT_EQ(mallory.login("mallory", "m")->command, Command::SucLog);
    LoopbackUdp first("127.0.0.1");
    LoopbackUdp second("127.0.0.2");
    ASSERT_TRUE(first.bound() && second.bound());

    protocol::TAVInviteRecord invite;
    invite.CallID = "{0F8A2C44-93B1-4C1E-A0D2-6B7E5F1C9D30}";
    invite.FromID = "mallory";
    invite.FromName = "Mallory";
    invite.setStage(protocol::AVStage::avsInvite);
    const auto burst = [&](LoopbackUdp& from, const char* to, int count) {
        invite.ToID = to;
        const auto datagram = protocol::buildAVInviteDatagram(invite);
        for (int i = 0; i < count; ++i)
            from.sendTo(server.udpPort(), datagram);
    };

    // Two sources to one addressee: his second's worth gets through.
    burst(first, "bob", 30);
    burst(second, "bob", 30);
    const int toBob = invitesReceived(bob);
    EXPECT_GE(toBob, 20);
    EXPECT_LT(toBob, 40);
    // One source to two addressees, each with his second's worth: the source's second's
    // worth gets through.
    std::this_thread::sleep_for(1100ms);
    burst(first, "bob", 15);
    burst(first, "carol", 15);
    const int fromFirst = invitesReceived(bob) + invitesReceived(carol);
    EXPECT_GE(fromFirst, 20);
    EXPECT_LT(fromFirst, 30);
    EXPECT_EQ(server.core().droppedInvites(), static_cast<std::uint64_t>(60 + 30 - toBob - fromFirst));
}

// The limits' keys in config.ini: defaults, values read and written, 0 turns them off.
TEST(Flood, limits_are_read_from_and_written_to_the_settings_file)
{
    using server::IniFile;
    using server::ServerSettings;
    const ServerSettings defaults = ServerSettings::fromIni(IniFile::parse(""), "/srv/oskel");
    EXPECT_EQ(defaults.SessionBytesPerSecond, 1'000'000u);
    EXPECT_EQ(defaults.SessionStatusPerSecond, 5);
    EXPECT_EQ(defaults.InvitesPerSecond, 20);

    std::vector<std::string> problems;
    const ServerSettings read = ServerSettings::fromIni(
        IniFile::parse("[Server Info]\nSessionBytesPerSecond=0\nSessionStatusPerSecond=12\nInvitesPerSecond=-3\n"),
        "/srv/oskel", &problems);
    EXPECT_EQ(read.SessionBytesPerSecond, 0u);
    EXPECT_EQ(read.SessionStatusPerSecond, 12);
    EXPECT_EQ(read.InvitesPerSecond, 0); // out of range: clamped, and a problem
    EXPECT_EQ(problems.size(), 1u);

    const std::string text = read.toIni().text();
    for (const char* line : {"\nSessionBytesPerSecond=0\n", "\nSessionStatusPerSecond=12\n", "\nInvitesPerSecond=0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}
