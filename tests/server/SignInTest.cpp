// Sign-in: who may send what before it, the timeout, repeated sign-ins, presence.
// (Its outcomes and the reply's directory run on every database in DatabaseTest.cpp.)

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>

#include <soci/soci.h>

#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;

TEST(SignIn, long_password_form)
{
    TestServer server;
    server.addUser("dave", "twenty-byte-password");
    TestClient client(server.port());
    const auto reply = client.login("dave", "twenty-byte-password");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, Command::SucLog);
}

TEST(SignIn, repeated_sign_in_in_other_case_kicks_the_earlier_session)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    TestClient first(server.port());
    ASSERT_EQ(first.login("alice", "a")->command, Command::SucLog);
    first.sendStatus("alice", "Online");
    ASSERT_TRUE(bob.nextOf(Command::Status));

    TestClient second(server.port());
    ASSERT_EQ(second.login("Alice", "a")->command, Command::SucLog);
    const auto kick = first.nextOf(Command::KikOut);
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->record<protocol::TKikOutRecord>().Reason,
              "You have been signed out because you sign in at another location.");
    EXPECT_TRUE(first.closedByServer());
    // alice is still signed in on the second connection: nobody hears "Offline" for her.
    EXPECT_TRUE(bob.silent(400ms));
    second.sendStatus("Alice", "Busy");
    const auto st = bob.nextOf(Command::Status);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->record<protocol::TStatusRecord>().Status, "Busy");
}

TEST(Presence, broadcast_to_every_signed_in_connection_and_refusals)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient alice(server.port());
    TestClient bob(server.port());
    TestClient stranger(server.port()); // never signs in: hears nothing
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);

    for (const char* status : {"Online", "Away", "Busy", "N/A", "Invisible", "Offline"}) {
        alice.sendStatus("alice", status);
        for (TestClient* c : {&alice, &bob}) {
            const auto m = c->nextOf(Command::Status);
            ASSERT_TRUE(m) << status;
            const auto r = m->record<protocol::TStatusRecord>();
            EXPECT_EQ(r.UserID, "alice");
            // Others see "Invisible" as "Offline"; the user herself sees it.
            const std::string seen = c == &bob && std::string(status) == "Invisible" ? "Offline" : status;
            EXPECT_EQ(r.Status, seen);
        }
    }
    alice.sendStatus("alice", "online"); // not one of the six names
    alice.sendStatus("alice", "Sleeping");
    alice.sendStatus("bob", "Away"); // not her own user id
    EXPECT_TRUE(bob.silent(400ms));
    EXPECT_TRUE(stranger.silent(100ms));

    // The online list shows the last reported status.
    alice.sendStatus("alice", "Away");
    ASSERT_TRUE(bob.nextOf(Command::Status));
    TestClient carol(server.port());
    server.addUser("carol", "c");
    const auto reply = carol.login("carol", "c");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->text2.find("alice\tAway\r\n"), std::string::npos) << reply->text2;

    // Leaving: "Offline" to the others; a connection that never signed in leaves unheard.
    ::shutdown(stranger.fd(), SHUT_RDWR);
    EXPECT_TRUE(bob.silent(400ms));
    ::shutdown(alice.fd(), SHUT_RDWR);
    const auto gone = bob.nextOf(Command::Status);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->record<protocol::TStatusRecord>().UserID, "alice");
    EXPECT_EQ(gone->record<protocol::TStatusRecord>().Status, "Offline");
}

TEST(SignIn, the_service_log_names_a_refused_sign_in_and_why)
{
    TestServer server;
    server.addUser("alice", "a");
    {
        TestClient guesser(server.port(), "127.0.0.2");
        const auto reply = guesser.login("alice", "wrong");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->command, Command::FailLog);
        EXPECT_TRUE(guesser.closedByServer());
    }
    const auto refused = [&] {
        for (const auto& l : server.observer().lines())
            if (l.ends_with("  alice refused from 127.0.0.2: invalid password."))
                return true;
        return false;
    };
    for (int i = 0; i < 500 && !refused(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(refused());
    TestClient alice(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    for (const auto& l : server.observer().lines())
        EXPECT_EQ(l.find("New sign in sign out."), std::string::npos) << l;
}

TEST(SignIn, before_sign_in_only_login_and_alive_count)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);

    TestClient intruder(server.port());
    intruder.sendChat("alice", "bob", "forged");
    intruder.sendStatus("alice", "Online");
    intruder.send(protocol::buildAlive());
    EXPECT_TRUE(bob.silent(400ms));
    EXPECT_TRUE(intruder.silent(100ms));
    EXPECT_FALSE(server.waitForStored(1, 300ms));
    // The same connection can still sign in, and its own messages then count.
    ASSERT_EQ(intruder.login("alice", "a")->command, Command::SucLog);
    intruder.sendChat("alice", "bob", "real");
    const auto chat = bob.nextOf(Command::Chat);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->text1, "real");
}

TEST(SignIn, timeout_closes_connections_that_never_sign_in)
{
    ServerOptions options;
    options.signInTimeout = 1;
    TestServer server(options);
    server.addUser("alice", "a");
    TestClient idle(server.port());
    TestClient user(server.port());
    ASSERT_EQ(user.login("alice", "a")->command, Command::SucLog);
    EXPECT_TRUE(idle.closedByServer(4000ms));
    EXPECT_FALSE(user.closedByServer(500ms));
}

TEST(SignIn, messages_sent_while_the_password_is_checked_are_handled_in_order)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    // login, status and three chats in one write: the chats wait for the sign-in.
    TestClient alice(server.port());
    protocol::TLoginRecord login;
    login.UserID = "alice";
    login.Password = protocol::encipherText("a");
    login.NoDirectory = true;
    std::vector<std::uint8_t> burst = protocol::buildLogin(login);
    protocol::TStatusRecord st;
    st.UserID = "alice";
    st.Status = "Online";
    const auto status = protocol::buildStatus(st);
    burst.insert(burst.end(), status.begin(), status.end());
    for (const char* text : {"one", "two", "three"}) {
        protocol::TChatRecord c;
        c.SenderID = "alice";
        c.ReceiverID = "bob";
        const auto m = protocol::buildChat(c, text);
        burst.insert(burst.end(), m.begin(), m.end());
    }
    alice.send(burst);
    ASSERT_TRUE(bob.nextOf(Command::Status));
    for (const char* text : {"one", "two", "three"}) {
        const auto m = bob.nextOf(Command::Chat);
        ASSERT_TRUE(m) << text;
        EXPECT_EQ(m->text1, text);
    }
}

TEST(SignIn, a_replaced_connection_that_closes_after_the_newer_one_announces_nothing)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    server.addUser("carol", "c");
    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    TestClient carol(server.port());
    ASSERT_EQ(carol.login("carol", "c")->command, Command::SucLog);
    TestClient first(server.port());
    int small = 4096;
    ::setsockopt(first.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(first.login("alice", "a")->command, Command::SucLog);
    // first never reads again: what carol sends it stays queued (under the bound), so
    // the kikout of the repeated sign-in cannot leave and first lingers while closing.
    const std::string big(60000, 'x');
    for (int i = 0; i < 110; ++i) // 6.6 MB: more than the kernel buffers, less than the bound
        carol.sendChat("carol", "alice", big);
    while (bob.next(300ms)) {
    }
    {
        TestClient second(server.port());
        ASSERT_EQ(second.login("alice", "a")->command, Command::SucLog);
    } // the newer connection goes first: alice is offline now

    int offline = 0;
    const auto until = std::chrono::steady_clock::now() + 7s; // first is closed within 5 s
    while (std::chrono::steady_clock::now() < until) {
        if (auto m = bob.next(200ms); m && m->command == Command::Status) {
            const auto st = m->record<protocol::TStatusRecord>();
            offline += st.UserID == "alice" && st.Status == "Offline";
        }
    }
    EXPECT_EQ(offline, 1);
}
