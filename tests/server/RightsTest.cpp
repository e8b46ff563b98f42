// What the server enforces of a user's rights, the sender name it stamps on routed
// messages, and how "Invisible" is seen by others and by the user's own connections.

#include <gtest/gtest.h>

#include <soci/soci.h>

#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;

namespace {
constexpr const char* kAll = "111111111";

void addUserWithRights(TestServer& server, const std::string& id, const std::string& rights)
{
    server::DirectoryAdmin::NewUser u;
    u.userId = id;
    u.firstName = "First " + id;
    u.lastName = "Last";
    u.rights = rights;
    u.password = "pw";
    server.admin().addUser(u);
}

protocol::TFileSendRecord fileOffer(const std::string& from, const std::string& to)
{
    protocol::TFileSendRecord f;
    f.SenderID = from;
    f.SenderName = "IT Helpdesk";
    f.ReceiverID = to;
    f.ReceiverName = to;
    f.Note = "please run";
    f.SendTime = "2026-12-11 10:02:00";
    f.FileName = "invoice.pdf.exe";
    f.RegFileName = "{C3D4E5F6-0718-4293-A4B5-C6D7E8F90A1B}";
    return f;
}

// The last status of `user` that `client` receives before it falls silent.
std::string lastStatusOf(TestClient& client, const std::string& user)
{
    std::string last;
    while (const auto m = client.nextOf(Command::Status, 500ms)) {
        const auto r = m->record<protocol::TStatusRecord>();
        if (r.UserID == user)
            last = r.Status;
    }
    return last;
}
} // namespace

// Each right the server can check: refused without it, allowed with it.
TEST(Rights, refused_without_the_right_and_allowed_with_it)
{
    for (const bool granted : {false, true}) {
        SCOPED_TRACE(granted ? "with the rights" : "without the rights");
        TestServer server;
        // Positions: 1 send a file, 5 switch to invisible, 6 change own details.
        addUserWithRights(server, "mallory", granted ? kAll : "101110011");
        addUserWithRights(server, "bob", kAll);
        TestClient mallory(server.port());
        TestClient bob(server.port());
        ASSERT_EQ(mallory.login("mallory", "pw")->command, Command::SucLog);
        ASSERT_EQ(bob.login("bob", "pw")->command, Command::SucLog);

        // A file offer: relayed to a signed-in addressee, stored for a signed-out one.
        mallory.send(protocol::buildFileSend(fileOffer("mallory", "bob")));
        EXPECT_EQ(bob.nextOf(Command::FileSend, granted ? 3000ms : 500ms).has_value(), granted);
        addUserWithRights(server, "carol", kAll);
        mallory.send(protocol::buildFileSend(fileOffer("mallory", "carol")));
        mallory.sendChat("mallory", "carol", "after the offer");
        EXPECT_TRUE(server.waitForStored(granted ? 2 : 1));

        // A change of one's own details: confirmed only when stored.
        protocol::TChgInfoRecord info;
        info.UserID = "mallory";
        info.FirstName = "IT Helpdesk";
        mallory.send(protocol::buildChgInfo(info));
        EXPECT_EQ(mallory.nextOf(Command::ChgInfo, granted ? 3000ms : 500ms).has_value(), granted);
        std::string first;
        server.adminDb().sql() << "SELECT FirstName FROM T_USER WHERE UserLog = 'mallory'", soci::into(first);
        EXPECT_EQ(first, granted ? "IT Helpdesk" : "First mallory");

        // "Invisible": without the right it is taken as "Online", for others and in lists.
        mallory.sendStatus("mallory", "Invisible");
        EXPECT_EQ(lastStatusOf(bob, "mallory"), granted ? "Offline" : "Online");
        EXPECT_EQ(lastStatusOf(mallory, "mallory"), granted ? "Invisible" : "Online");
        TestClient dave(server.port());
        addUserWithRights(server, "dave", kAll);
        const auto reply = dave.login("dave", "pw");
        ASSERT_EQ(reply->command, Command::SucLog);
        EXPECT_NE(reply->text2.find(granted ? "mallory\tOffline\r\n" : "mallory\tOnline\r\n"), std::string::npos)
            << reply->text2;
    }
}

// Chat, group message and file offer carry the directory's name of their sender,
// relayed and stored, whatever name the client wrote.
TEST(Rights, sender_name_is_stamped_from_the_directory)
{
    TestServer server;
    addUserWithRights(server, "mallory", kAll);
    addUserWithRights(server, "bob", kAll);
    addUserWithRights(server, "carol", kAll);
    TestClient mallory(server.port());
    TestClient bob(server.port());
    ASSERT_EQ(mallory.login("mallory", "pw")->command, Command::SucLog);
    ASSERT_EQ(bob.login("bob", "pw")->command, Command::SucLog);

    protocol::TChatRecord chat;
    chat.SenderID = "mallory";
    chat.SenderName = "IT Helpdesk";
    chat.ReceiverID = "bob";
    chat.SendTime = "2026-12-11 10:00:00";
    protocol::TMultChatRecord group;
    group.GroupID = "{group}";
    group.SenderID = "mallory";
    group.SenderName = "IT Helpdesk";
    group.SendTime = "2026-12-11 10:00:00";
    for (const std::string to : {"bob", "carol"}) {
        chat.ReceiverID = to;
        mallory.send(protocol::buildChat(chat, "reset your password here"));
        mallory.send(protocol::buildFileSend(fileOffer("mallory", to)));
    }
    mallory.send(protocol::buildMultChat(group, "mallory\r\nbob\r\ncarol\r\n", "to all"));

    const auto c = bob.nextOf(Command::Chat);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->record<protocol::TChatRecord>().SenderName, "mallory");
    EXPECT_EQ(c->text1, "reset your password here");
    const auto f = bob.nextOf(Command::FileSend);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->record<protocol::TFileSendRecord>().SenderName, "mallory");
    EXPECT_EQ(f->record<protocol::TFileSendRecord>().FileName, "invoice.pdf.exe");
    const auto g = bob.nextOf(Command::MultChat);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->record<protocol::TMultChatRecord>().SenderName, "mallory");
    EXPECT_EQ(g->text2, "to all");

    ASSERT_TRUE(server.waitForStored(3));
    soci::rowset<std::string> names = (server.adminDb().sql().prepare << "SELECT SENDERNAME FROM T_UNDELIVEMSG");
    int rows = 0;
    for (const std::string& name : names) {
        EXPECT_EQ(name, "mallory");
        ++rows;
    }
    EXPECT_EQ(rows, 3);
}

// An "Invisible" user: "Offline" to others and in their online lists, "Invisible" to
// his own other connections, also one that signs in later.
TEST(Rights, invisible_is_offline_to_others_and_invisible_to_the_user)
{
    TestServer server;
    addUserWithRights(server, "alice", kAll);
    addUserWithRights(server, "bob", kAll);
    addUserWithRights(server, "carol", kAll);
    TestClient alice(server.port());
    TestClient bob(server.port());
    ASSERT_EQ(alice.login("alice", "pw")->command, Command::SucLog);
    ASSERT_EQ(bob.login("bob", "pw")->command, Command::SucLog);
    alice.sendStatus("alice", "Away");
    EXPECT_EQ(lastStatusOf(bob, "alice"), "Away");

    alice.sendStatus("alice", "Invisible");
    // Bob never hears the word.
    std::vector<std::string> heard;
    while (const auto m = bob.nextOf(Command::Status, 500ms))
        heard.push_back(m->record<protocol::TStatusRecord>().Status);
    EXPECT_EQ(heard, std::vector<std::string>{"Offline"});
    EXPECT_EQ(lastStatusOf(alice, "alice"), "Invisible");

    TestClient carol(server.port());
    const auto list = carol.login("carol", "pw");
    ASSERT_EQ(list->command, Command::SucLog);
    EXPECT_NE(list->text2.find("alice\tOffline\r\n"), std::string::npos) << list->text2;
    EXPECT_EQ(list->text2.find("Invisible"), std::string::npos) << list->text2;

    // The user's own second connection (a repeated sign-in replaces the first) is told.
    TestClient alice2(server.port());
    ASSERT_EQ(alice2.login("alice", "pw")->command, Command::SucLog);
    EXPECT_EQ(lastStatusOf(alice2, "alice"), "Invisible");
    // Back to "Online": everybody hears it.
    alice2.sendStatus("alice", "Online");
    EXPECT_EQ(lastStatusOf(carol, "alice"), "Online");
}
