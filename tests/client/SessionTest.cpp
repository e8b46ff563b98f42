// Sign-in, re-sign-in, keep-alive and received messages against the real OskelServer.

#include <gtest/gtest.h>

#include <QSqlQuery>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/session/ClientDatabase.h"
#include "client/session/ContactTrees.h"
#include "client/session/PasswordStore.h"
#include "client/session/SettingsStore.h"
#include "protocol/MessageBuilder.h"

namespace oskel::test {
namespace {

using client::TdmMain;
using client::UserNotices;

// SetUp seeds the server through its command line before starting it: two departments and five
// users, with dis disabled, so the directory a client gets lists four enabled users.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(server.cli({"dept", "add", "Sales"}).status, 0);
        ASSERT_EQ(server.cli({"dept", "add", "Support"}).status, 0);
        addUser("anna", "secret", "Sales");
        addUser("bob", "pw", "Sales");
        addUser("carl", "pw", "Support");
        addUser("longpw", "abcdefghij0123456789", "Support");
        addUser("dis", "pw", "Support");
        ASSERT_EQ(server.cli({"user", "disable", "dis"}).status, 0);
        server.start();
    }
    void addUser(const std::string& id, const std::string& password, const std::string& dept)
    {
        // The password goes to the command on standard input, followed by a newline.
        const auto r = server.cli({"user", "add", id, "--first", id, "--dept", dept}, password + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Joins the Online root's child texts with commas; an empty string means no one shows as
    // online.
    static QString onlineTexts(client::TdmMain& core)
    {
        QStringList out;
        for (const auto& c : core.trees().OnlineRoot()->children)
            out.append(c->text);
        return out.join(",");
    }

    ServerProcess server;
};

TEST_F(SessionTest, sign_in_right_wrong_long_password_and_disabled_account)
{
    struct Case {
        QString user;
        QString password;
        bool signedIn;
        QString box; // the error box, if any
    };
    const Case cases[] = {
        {"anna", "secret", true, {}},
        {"longpw", "abcdefghij0123456789", true, {}}, // 20 bytes: the long form of "login"
        {"anna", "wrong", false, "Invalid Username or Password."},
        {"nobody", "secret", false, "Invalid Username or Password."},
        {"dis", "pw", false, "account disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toStdString() + "/" + c.password.toStdString());
        // Each case gets a fresh client, so no state carries from one case to the next.
        ClientUnderTest client;
        client.signIn(server.port(), c.user, c.password);
        if (c.signedIn) {
            ASSERT_TRUE(client.waitSignedIn());
            EXPECT_EQ(client->state().LoginID, c.user);
            EXPECT_EQ(client->state().MyDeptName, c.user == "anna" ? "Sales" : "Support");
            EXPECT_EQ(client->trees().UserList().size(), 4u) << "the directory lists the enabled users";
            EXPECT_TRUE(client.boxes.empty());
        } else {
            // "faillog" then "kikout" with reason "faillog": a box, no balloon, no retry.
            ASSERT_TRUE(waitUntil([&] { return client->state().StayOffline; }));
            EXPECT_FALSE(client->state().SignedIn);
            ASSERT_EQ(client.boxes.size(), 1u);
            EXPECT_EQ(client.boxes[0].kind, UserNotices::BoxKind::Error);
            EXPECT_EQ(client.boxes[0].text, c.box);
            EXPECT_TRUE(client.notices.empty());
            const auto attempts = client->connection().connectAttempts();
            spin(std::chrono::milliseconds(600));
            EXPECT_EQ(client->connection().connectAttempts(), attempts);
        }
    }
}

TEST_F(SessionTest, the_password_is_stored_only_when_it_is_to_be_remembered)
{
    // Runs once without remembering and once with, each on a new client. REMPASSWD follows the
    // choice, and the password store returns the password only when it is remembered, an empty
    // string otherwise.
    for (const bool remember : {false, true}) {
        ClientUnderTest client;
        client.signIn(server.port(), "anna", "secret", remember);
        ASSERT_TRUE(client.waitSignedIn());
        EXPECT_EQ(client->settings().GetSetting("anna", "REMPASSWD", "x"), remember ? "1" : "0");
        EXPECT_EQ(client->passwordStore().load("anna"), remember ? "secret" : "");
        // The global settings of the last full sign-in.
        EXPECT_EQ(client->settings().GetSetting({}, "USERID", ""), "anna");
        // Settings read with an empty user id are the global ones; USERID and PORT there come from
        // the last full sign-in.
        EXPECT_EQ(client->settings().GetSetting({}, "PORT", ""), QString::number(server.port()));
    }
}

TEST_F(SessionTest, signing_in_again_as_another_user_replaces_the_session)
{
    ClientUnderTest client;
    client.signIn(server.port(), "anna", "secret");
    ASSERT_TRUE(client.waitSignedIn());
    // The same client signs in as carl without signing out. The session switches to carl's
    // department and settings, anna is seen Offline, and the local user's UserLog becomes carl.
    client.signIn(server.port(), "carl", "pw");
    ASSERT_TRUE(waitUntil([&] { return client->state().SignedIn && client->state().LoginID == "carl"; }));
    EXPECT_EQ(client->state().MyDeptName, "Support");
    EXPECT_EQ(client->settings().GetSetting({}, "USERID", ""), "carl");
    EXPECT_TRUE(waitUntil([&] { return client->trees().findUser("anna")->Status == "Offline"; }));
    EXPECT_EQ(client->trees().localUser()->UserLog, "carl");
}

TEST_F(SessionTest, server_restart_shows_everybody_offline_then_signs_in_again_with_the_old_status)
{
    ClientUnderTest anna;
    ClientUnderTest bob;
    // Both users are needed so each can watch the other's status through the restart. bobAsSeen
    // keeps anna's TUser for bob so the object's identity can be compared afterwards.
    ASSERT_TRUE(signInTogether(server.port(), {{anna, "anna", "secret"}, {bob, "bob", "pw"}}));
    anna->ownPresence().chooseStatus("Busy");
    ASSERT_TRUE(waitUntil([&] { return bob->trees().findUser("anna")->Status == "Busy"; }));
    const client::TUser* bobAsSeen = anna->trees().findUser("bob");
    ASSERT_TRUE(waitUntil([&] { return bobAsSeen->Status == "Online"; }));

    // SIGKILL ends the server without it running any shutdown, so each client has to notice the
    // lost connection itself. While signed out, anna keeps Busy, shows no one online, and tries to
    // connect at least twice in 700 ms.
    server.kill(SIGKILL);
    ASSERT_TRUE(anna.waitSignedOut());
    ASSERT_TRUE(bob.waitSignedOut());
    EXPECT_EQ(onlineTexts(anna.core()), "");
    EXPECT_EQ(bobAsSeen->Status, "Offline");
    EXPECT_EQ(anna->state().MyStatus, "Busy") << "kept while signed out";
    EXPECT_TRUE(anna->tmLogActive());
    const auto attempts = anna->connection().connectAttempts();
    spin(std::chrono::milliseconds(700));
    EXPECT_GE(anna->connection().connectAttempts(), attempts + 2) << "a connect is tried every interval";

    // Once the server is back, both clients sign in again without help. anna's Busy is restored
    // and seen by bob, and tmLogActive turns false.
    server.start();
    ASSERT_TRUE(anna.waitSignedIn());
    ASSERT_TRUE(bob.waitSignedIn());
    // Flag 1: no directory came, so the users are the same objects as before.
    EXPECT_EQ(anna->trees().findUser("bob"), bobAsSeen);
    EXPECT_EQ(anna->state().MyStatus, "Busy");
    EXPECT_TRUE(waitUntil([&] { return bob->trees().findUser("anna")->Status == "Busy"; }));
    EXPECT_TRUE(waitUntil([&] { return bobAsSeen->Status == "Online"; }));
    EXPECT_FALSE(anna->tmLogActive());
}

TEST_F(SessionTest, kikout_signs_out_for_good)
{
    ClientUnderTest first;
    ClientUnderTest second;
    first.signIn(server.port(), "anna", "secret");
    ASSERT_TRUE(first.waitSignedIn());
    // A second sign-in as the same user pushes the first one out. The first client gets exactly
    // one 30-second Warning notice titled "Disconnection" and makes no connect attempt in the next
    // 800 ms, while the second stays signed in.
    second.signIn(server.port(), "anna", "secret");
    ASSERT_TRUE(second.waitSignedIn());
    ASSERT_TRUE(waitUntil([&] { return first->state().StayOffline; }));
    EXPECT_FALSE(first->state().SignedIn);
    ASSERT_EQ(first.notices.size(), 1u);
    EXPECT_EQ(first.notices[0].title, "Disconnection");
    EXPECT_EQ(first.notices[0].icon, UserNotices::NoticeIcon::Warning);
    EXPECT_EQ(first.notices[0].seconds, 30);
    const auto attempts = first->connection().connectAttempts();
    spin(std::chrono::milliseconds(800));
    EXPECT_EQ(first->connection().connectAttempts(), attempts);
    EXPECT_TRUE(second->state().SignedIn);
}

TEST_F(SessionTest, received_messages_are_stored_and_announced)
{
    ClientUnderTest anna;
    ClientUnderTest bob;
    ASSERT_TRUE(signInTogether(server.port(), {{anna, "anna", "secret"}, {bob, "bob", "pw"}}));
    ASSERT_TRUE(waitUntil([&] { return anna->trees().findUser("bob")->Status == "Online"; }));
    // Clears notices raised during sign-in, so the counts below cover only the three sends.
    anna.notices.clear();

    protocol::TChatRecord chat;
    chat.SenderID = "bob";
    chat.SenderName = "Bob B";
    chat.ReceiverID = "anna";
    chat.SendTime = "2024-05-01 10:00:00";
    // SenderName is "Bob B" here, but the stored row and the notice title show "bob".
    bob->connection().sendToServer(protocol::buildChat(chat, "it's 5 o'clock"));
    protocol::TMultChatRecord group;
    group.GroupID = "{00000000-0000-0000-0000-000000000001}";
    group.SenderID = "bob";
    group.SenderName = "Bob B";
    group.SendTime = "2024-05-01 10:01:00";
    bob->connection().sendToServer(protocol::buildMultChat(group, "anna\r\ncarl\r\n", "to the group"));
    std::vector<protocol::TFileSendRecord> offers;
    // Connected before the file offer is sent, so the fileOfferArrived signal cannot be missed.
    QObject::connect(&anna->events(), &client::SessionEvents::fileOfferArrived,
                     [&offers](const protocol::TFileSendRecord& r) { offers.push_back(r); });
    protocol::TFileSendRecord offer;
    offer.SenderID = "bob";
    offer.SenderName = "Bob B";
    offer.ReceiverID = "anna";
    offer.FileName = "plan.txt";
    offer.RegFileName = "{00000000-0000-0000-0000-000000000002}";
    bob->connection().sendToServer(protocol::buildFileSend(offer));

    // A message that opens a conversation is announced with the beginning of its text; a
    // file offer opens its own window instead of a notice.
    ASSERT_TRUE(waitUntil([&] { return offers.size() == 1; }));
    ASSERT_EQ(anna.notices.size(), 2u);
    // The server stamps the directory's name ("bob") over the one the sender wrote.
    EXPECT_EQ(anna.notices[0].title, "bob says:");
    // The announcement keeps the first ten characters and appends "......": "it's 5 o'clock" gives
    // "it's 5 o'c......" and "to the group" gives "to the gro......".
    EXPECT_EQ(anna.notices[0].text, "it's 5 o'c......");
    EXPECT_EQ(anna.notices[1].text, "to the gro......");
    EXPECT_EQ(offers[0].FileName, "plan.txt");
    // The next one goes to the open conversation without a notice, and is stored too.
    bob->connection().sendToServer(protocol::buildChat(chat, "again"));
    // Polls until T_MSGREC holds three rows: the chat, the group message and "again". The notice
    // count staying at two shows the third message raised no notice.
    ASSERT_TRUE(waitUntil([&] {
        QSqlQuery n(anna->database().db());
        return n.exec("SELECT COUNT(*) FROM T_MSGREC") && n.next() && n.value(0).toInt() == 3;
    }));
    EXPECT_EQ(anna.notices.size(), 2u);

    QSqlQuery q(anna->database().db());
    // Rows come back in ID order, the order of arrival. The live chat is stored with RECORDERID
    // anna and OFFLINE 0; the group message is stored with anna as its receiver.
    ASSERT_TRUE(q.exec("SELECT SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, SENDTIME, OFFLINE "
                       "FROM T_MSGREC ORDER BY ID"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "bob");
    EXPECT_EQ(q.value(1).toString(), "bob");
    EXPECT_EQ(q.value(2).toString(), "anna");
    EXPECT_EQ(q.value(4).toString(), "it's 5 o'clock");
    EXPECT_EQ(q.value(5).toString(), "anna");
    EXPECT_EQ(q.value(6).toString(), "2024-05-01 10:00:00");
    EXPECT_EQ(q.value(7).toInt(), 0);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(4).toString(), "to the group");
    EXPECT_EQ(q.value(2).toString(), "anna");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(4).toString(), "again");
    EXPECT_FALSE(q.next());
}

TEST_F(SessionTest, a_message_for_an_offline_user_arrives_at_the_next_sign_in_flagged_offline)
{
    ClientUnderTest bob;
    bob.signIn(server.port(), "bob", "pw");
    ASSERT_TRUE(bob.waitSignedIn());
    protocol::TChatRecord chat;
    chat.SenderID = "bob";
    chat.ReceiverID = "anna";
    chat.SendTime = "2024-05-01 10:00:00";
    bob->connection().sendToServer(protocol::buildChat(chat, "while you were out"));
    // stored() == 1 confirms that the server holds the message before anna signs in. It is then
    // delivered at her sign-in with OFFLINE -1, where a live message has 0.
    ASSERT_TRUE(waitUntil([&] { return server.stored() == 1; }));
    ClientUnderTest anna;
    anna.signIn(server.port(), "anna", "secret");
    ASSERT_TRUE(waitUntil([&] { return !anna.notices.empty(); }));
    QSqlQuery q(anna->database().db());
    ASSERT_TRUE(q.exec("SELECT MSG, OFFLINE FROM T_MSGREC"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "while you were out");
    EXPECT_EQ(q.value(1).toInt(), -1);
}

TEST_F(SessionTest, a_confirmed_password_change_updates_the_remembered_password)
{
    ClientUnderTest anna;
    // Signs in with the password remembered, so the confirmed change must also reach the password
    // store.
    anna.signIn(server.port(), "anna", "secret", true);
    ASSERT_TRUE(anna.waitSignedIn());
    protocol::TChgPassRecord r;
    r.UserID = "anna";
    r.NewPassword = "newpass";
    anna->connection().sendToServer(protocol::buildChgPass(r));
    ASSERT_TRUE(waitUntil([&] { return anna->state().LoginPassword == "newpass"; }));
    ASSERT_FALSE(anna.boxes.empty());
    EXPECT_EQ(anna.boxes.back().text, "Password successfully updated.");
    EXPECT_EQ(anna->passwordStore().load("anna"), "newpass");
    // The automatic re-sign-in uses the new password.
    server.kill(SIGKILL);
    ASSERT_TRUE(anna.waitSignedOut());
    server.start();
    ASSERT_TRUE(anna.waitSignedIn());
}

} // namespace
} // namespace oskel::test
