// Routing of "chat" and "filesend" and what goes to the offline store. (Chat, group
// message, account changes and the stored texts' conversion run on every database in
// DatabaseTest.cpp.)

#include <gtest/gtest.h>

#include <soci/soci.h>

#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;

TEST(Routing, chat_reaches_the_addressee_written_in_other_case)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("Bob", "b");
    TestClient alice(server.port());
    TestClient bob(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    ASSERT_EQ(bob.login("BOB", "b")->command, Command::SucLog);
    alice.sendChat("alice", "bOb", "hello");
    const auto m = bob.nextOf(Command::Chat);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text1, "hello");
    const auto r = m->record<protocol::TChatRecord>();
    EXPECT_EQ(r.SenderID, "alice");
    EXPECT_EQ(r.ReceiverID, "bOb");
    EXPECT_FALSE(r.Offline);
    EXPECT_EQ(server.storedCount(), 0);
    // A forged sender is refused and nothing is stored.
    alice.sendChat("bob", "Bob", "forged");
    EXPECT_TRUE(bob.silent(300ms));
}

TEST(OfflineStore, file_offer_to_an_offline_user)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient alice(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    protocol::TFileSendRecord f;
    f.SenderID = "alice";
    f.SenderName = "Alice";
    f.ReceiverID = "bob";
    f.ReceiverName = "Bob";
    f.Note = "the figures";
    f.SendTime = "2026-12-11 10:02:00";
    f.FileName = "report.pdf";
    f.RegFileName = "{C3D4E5F6-0718-4293-A4B5-C6D7E8F90A1B}";
    alice.send(protocol::buildFileSend(f));
    ASSERT_TRUE(server.waitForStored(1));
    std::string reg;
    server.adminDb().sql() << "SELECT REGFILENAME FROM T_UNDELIVEMSG", soci::into(reg);
    EXPECT_EQ(reg, f.RegFileName);

    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    const auto m = bob.nextOf(Command::FileSend);
    ASSERT_TRUE(m);
    const auto r = m->record<protocol::TFileSendRecord>();
    EXPECT_EQ(r.SenderID, "alice");
    EXPECT_EQ(r.SenderName, "alice"); // the directory's display name, not the one the client wrote
    EXPECT_EQ(r.ReceiverName, "Bob");
    EXPECT_EQ(r.Note, "the figures");
    EXPECT_EQ(r.FileName, "report.pdf");
    EXPECT_EQ(r.RegFileName, f.RegFileName);
    EXPECT_EQ(r.SendTime, f.SendTime);
    EXPECT_TRUE(server.waitForStored(0));
}

TEST(OfflineStore, messages_queued_for_a_closing_connection_are_stored)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient alice(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    constexpr int kMessages = 2000;
    {
        // bob does not read while alice writes him more than the kernel's buffers hold
        // (about 6 MB), then goes away.
        TestClient bob(server.port());
        int small = 4096;
        ::setsockopt(bob.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
        for (int i = 0; i < kMessages; ++i)
            alice.sendChat("alice", "bob", std::to_string(i) + " " + std::string(3000, '.'));
        alice.sendChat("alice", "alice", "sync"); // all of alice's messages have been routed
        ASSERT_TRUE(alice.nextOf(Command::Chat, 5000ms));
    }
    // What the server still held for bob is stored, in order: the tail of the messages.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    long long stored = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const long long now = server.storedCount();
        if (now > 0 && now == stored)
            break;
        stored = now;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(stored, 0);
    std::vector<std::string> texts(static_cast<std::size_t>(stored));
    server.adminDb().sql() << "SELECT MSG FROM T_UNDELIVEMSG ORDER BY ID", soci::into(texts);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(stored));
    const int first = std::stoi(texts.front());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(std::stoi(texts[i]), first + static_cast<int>(i));
    EXPECT_EQ(std::stoi(texts.back()), kMessages - 1);
}
