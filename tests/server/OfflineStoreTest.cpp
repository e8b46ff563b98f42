// The offline store under pressure: a backlog larger than the send queue, the store's
// bounds, group messages to made-up and to many real ids, and the schema step that
// stores a group message's body once.

#include <gtest/gtest.h>

#include <soci/soci.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"
#include "server/store/MetaTable.h"
#include "server/store/OfflineQuota.h"
#include "server/store/OfflineStore.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;

namespace {

// Reads this process's resident size from the VmRSS line of /proc/self/status; std::stol skips the
// spaces after the six-character prefix and stops at " kB". With no such line the result is 0.
long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// "#<n>:" and filler up to `size` bytes.
std::string numbered(int n, std::size_t size)
{
    std::string text = "#" + std::to_string(n) + ":";
    // The filler never cuts the prefix: numbered(7, 10) is "#7:xxxxxxx", ten bytes, while
    // numbered(12345, 3) stays "#12345:".
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

int numberOf(const std::string& text)
{
    // std::stoi reads the digits after '#' up to the ':', so "#42:xxx" gives 42; text without a
    // leading '#', such as "barrier", gives -1.
    return text.size() > 1 && text[0] == '#' ? std::stoi(text.substr(1)) : -1;
}

// The numbers of the chats that arrive until the line is quiet.
std::vector<int> chatsUntilQuiet(TestClient& c)
{
    std::vector<int> out;
    // Ends at the first wait of 1000 ms in which no chat arrives, so the caller gets every chat
    // that came in before that pause.
    while (auto m = c.nextOf(Command::Chat, 1000ms))
        out.push_back(numberOf(m->text1));
    return out;
}

bool logShows(TestServer& server, const std::string& text, std::chrono::milliseconds timeout = 3000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A do-while, so the observer's lines are checked at least once even when the timeout is
    // already over; after that they are checked again every 20 ms.
    do {
        for (const auto& line : server.observer().lines())
            if (line.find(text) != std::string::npos)
                return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

long long count(server::Database& db, const std::string& query)
{
    long long n = 0;
    // The query must yield a single integer, such as a COUNT(*).
    db.sql() << query, soci::into(n);
    return n;
}

// Accounts written straight into T_USER (plain-text passwords), as another tool would.
void insertUsers(server::Database& db, const std::string& prefix, int n)
{
    // All inserts commit in one transaction. The statement is prepared once and `id` is bound by
    // reference to both :u and :u2, so each execute stores UserLog and FirstName both equal to the
    // current id.
    soci::transaction tr(db.sql());
    std::string id;
    soci::statement st = (db.sql().prepare << "INSERT INTO T_USER (UserLog, FirstName, PassWd, Disable) VALUES (:u, "
                                              ":u2, 'pw', 0)",
                          soci::use(id), soci::use(id));
    for (int i = 0; i < n; ++i) {
        id = prefix + std::to_string(i);
        st.execute(true);
    }
    tr.commit();
}

std::vector<std::uint8_t> groupMessage(const std::string& from, const std::string& members, const std::string& text)
{
    protocol::TMultChatRecord g;
    // Every message built here carries the same group id.
    g.GroupID = "{GROUP}";
    g.SenderID = from;
    g.SenderName = from;
    g.SendTime = "2026-12-13 10:00:00";
    return protocol::buildMultChat(g, members, text);
}

} // namespace

TEST(OfflineStore, a_backlog_larger_than_the_send_queue_reaches_a_slow_reader_whole_and_in_order)
{
    // 200 stored chats of 60 KB are 12 MB, more than the 8 MiB a connection may have
    // queued for it.
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient alice(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    // 200 rows of 60,000 bytes are 12,000,000 bytes, more than the 8,388,608 bytes of 8 MiB.
    constexpr int kRows = 200;
    for (int i = 0; i < kRows; ++i)
        alice.sendChat("alice", "bob", numbered(i, 60000));
    ASSERT_TRUE(server.waitForStored(kRows, 20s));

    // The baseline is taken once the rows are stored and before bob signs in, so the peak measures
    // only what delivery costs.
    const long idle = rssKiB();
    std::atomic<long> peak = idle;
    std::atomic<bool> sampling = true;
    std::thread sampler([&] {
        while (sampling) {
            // Only the sampler thread writes `peak`, so taking the max of a load and a store here
            // loses no sample.
            peak = std::max(peak.load(), rssKiB());
            std::this_thread::sleep_for(5ms);
        }
    });

    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    std::this_thread::sleep_for(1500ms); // reads nothing meanwhile
    std::vector<int> got;
    while (auto m = bob.nextOf(Command::Chat, 3000ms)) {
        EXPECT_TRUE(m->record<protocol::TChatRecord>().Offline);
        EXPECT_EQ(m->text1.size(), 60000u);
        got.push_back(numberOf(m->text1));
        // Stops at the 200th chat so that the loop does not wait out the 3 s timeout.
        if (got.size() == kRows)
            break;
    }
    sampling = false;
    sampler.join();
    std::vector<int> expected(kRows);
    for (int i = 0; i < kRows; ++i)
        expected[i] = i;
    EXPECT_EQ(got, expected);
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer keeps freed memory in quarantine
    // The bound is 51,200 KiB of growth over the idle resident size.
    EXPECT_LT(peak - idle, 50 * 1024) << "KiB above the idle size while the backlog was delivered";
#endif

    // Still connected, and the store is empty.
    alice.sendChat("alice", "bob", numbered(kRows, 10));
    // numbered(200, 10) is "#200:xxxxx". Its Offline flag is false, which shows that bob now
    // receives chats live.
    const auto live = bob.nextOf(Command::Chat);
    ASSERT_TRUE(live);
    EXPECT_EQ(numberOf(live->text1), kRows);
    EXPECT_FALSE(live->record<protocol::TChatRecord>().Offline);
    EXPECT_TRUE(server.waitForStored(0));
}

TEST(OfflineStore, each_bound_refuses_what_does_not_fit_and_delivers_what_was_accepted)
{
    // Chats of 1,000 bytes cost a little more as rows (ids, names, time): three fit
    // 3,500 bytes, four do not.
    struct Case {
        const char* name;
        std::function<void(server::ServerSettings&)> limit;
        std::vector<std::pair<std::string, std::string>> sends; // message i: from, to
        std::map<std::string, std::vector<int>> delivered;
        std::string reason;
    };
    // A trace of "bytes per sender": alice's rows 0 to bob, 1 to carol and 2 to bob fit within
    // 3,500 bytes. Her fourth row, 3 to carol, is refused. Row 4 comes from dave and counts
    // against dave, so it fits, and bob gets 0, 2 and 4.
    const std::vector<Case> cases = {
        {"messages per addressee",
         [](server::ServerSettings& s) { s.OfflineMaxMessages = 3; },
         {{"alice", "bob"}, {"alice", "bob"}, {"dave", "bob"}, {"alice", "bob"}, {"alice", "carol"}},
         {{"bob", {0, 1, 2}}, {"carol", {4}}},
         "OfflineMaxMessages"},
        {"bytes per addressee",
         [](server::ServerSettings& s) { s.OfflineMaxBytes = 3500; },
         {{"alice", "bob"}, {"dave", "bob"}, {"alice", "bob"}, {"dave", "bob"}, {"alice", "carol"}},
         {{"bob", {0, 1, 2}}, {"carol", {4}}},
         "OfflineMaxBytes"},
        {"bytes per sender",
         [](server::ServerSettings& s) { s.OfflineSenderMaxBytes = 3500; },
         {{"alice", "bob"}, {"alice", "carol"}, {"alice", "bob"}, {"alice", "carol"}, {"dave", "bob"}},
         {{"bob", {0, 2, 4}}, {"carol", {1}}},
         "OfflineSenderMaxBytes"},
        {"bytes in all",
         [](server::ServerSettings& s) { s.OfflineStoreMaxBytes = 3500; },
         {{"alice", "bob"}, {"dave", "carol"}, {"alice", "carol"}, {"dave", "bob"}, {"alice", "bob"}},
         {{"bob", {0}}, {"carol", {1, 2}}},
         "OfflineStoreMaxBytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.change = c.limit;
        TestServer server(options);
        for (const char* u : {"alice", "bob", "carol", "dave"})
            server.addUser(u, "pw");
        // Only the senders sign in, so bob and carol stay offline and every chat to them goes to
        // the store.
        std::map<std::string, std::unique_ptr<TestClient>> senders;
        for (const char* u : {"alice", "dave"}) {
            senders[u] = std::make_unique<TestClient>(server.port());
            ASSERT_EQ(senders[u]->login(u, "pw")->command, Command::SucLog);
        }
        for (std::size_t i = 0; i < c.sends.size(); ++i) {
            auto& from = *senders[c.sends[i].first];
            from.sendChat(c.sends[i].first, c.sends[i].second, numbered(static_cast<int>(i), 1000));
            // A chat to oneself comes back once the server has handled the one before:
            // the messages of both senders reach the store in this order.
            from.sendChat(c.sends[i].first, c.sends[i].first, "barrier");
            // Waits for the echoed barrier. It goes to a signed-in user, so it is not stored.
            ASSERT_TRUE(from.nextOf(Command::Chat));
        }
        // Each refusal logs the name of the setting that refused it.
        ASSERT_TRUE(logShows(server, c.reason)) << "no refusal logged";
        long long accepted = 0;
        for (const auto& [to, numbers] : c.delivered)
            accepted += static_cast<long long>(numbers.size());
        ASSERT_TRUE(server.waitForStored(accepted));

        for (const auto& [to, numbers] : c.delivered) {
            // Each addressee signs in on its own connection and must receive exactly its listed
            // chats, in order.
            TestClient r(server.port());
            ASSERT_EQ(r.login(to, "pw")->command, Command::SucLog);
            EXPECT_EQ(chatsUntilQuiet(r), numbers) << to;
        }
        // Delivered rows are counted out: the first message fits again.
        ASSERT_TRUE(server.waitForStored(0));
        // Resends to the first addressee with number 99. This proves that the rows counted against
        // the bound were released on delivery.
        senders[c.sends[0].first]->sendChat(c.sends[0].first, c.sends[0].second, numbered(99, 1000));
        EXPECT_TRUE(server.waitForStored(1));
    }
}

TEST(OfflineStore, a_group_message_is_stored_only_for_real_ids_and_its_body_once)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient alice(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);

    // 8,191 made-up ids and bob, who is offline: one row, for bob.
    std::string made_up;
    for (int i = 0; i < 8191; ++i) {
        char id[8];
        // Ids run from "z0000" to "z1ffe", six bytes with the NUL, which fits the eight-byte
        // buffer. The list uses "\r\n" as its separator, as the protocol does.
        std::snprintf(id, sizeof id, "z%04x", i);
        made_up += std::string(id) + "\r\n";
    }
    alice.send(groupMessage("alice", made_up + "bob\r\n", "to ghosts"));
    ASSERT_TRUE(logShows(server, "not stored: no user has this id"));
    EXPECT_TRUE(logShows(server, "8191 messages from alice"));
    ASSERT_TRUE(server.waitForStored(1));
    // Only bob is a real id, so one row and one body are stored.
    EXPECT_EQ(count(server.adminDb(), "SELECT COUNT(*) FROM T_UNDELIVEBODY"), 1);

    // 3,000 real users, all offline: 3,000 rows, one body, no copies of it in the rows.
    insertUsers(server.adminDb(), "u", 3000);
    std::string members;
    for (int i = 0; i < 3000; ++i)
        members += "u" + std::to_string(i) + "\r\n";
    alice.send(groupMessage("alice", members, "to everybody"));
    // 3,001 rows: bob's earlier row plus one for each of the 3,000 users.
    ASSERT_TRUE(server.waitForStored(3001, 10s));
    EXPECT_EQ(count(server.adminDb(), "SELECT COUNT(*) FROM T_UNDELIVEBODY"), 2);
    // Rows of a group message leave MEMBERS and MSG empty, because the list and text live in the
    // shared body.
    EXPECT_EQ(
        count(server.adminDb(), "SELECT COUNT(*) FROM T_UNDELIVEMSG WHERE LENGTH(MEMBERS) > 0 OR LENGTH(MSG) > 0"), 0);

    // Each addressee must receive the whole member list and text as they were sent, restored from
    // the body.
    for (const auto& [user, pw, list, text] :
         {std::tuple{"u1234", "pw", members, "to everybody"}, {"bob", "b", made_up + "bob\r\n", "to ghosts"}}) {
        TestClient c(server.port());
        ASSERT_EQ(c.login(user, pw)->command, Command::SucLog);
        const auto m = c.nextOf(Command::MultChat);
        ASSERT_TRUE(m) << user;
        EXPECT_EQ(m->text1, list);
        EXPECT_EQ(m->text2, text);
        EXPECT_TRUE(m->record<protocol::TMultChatRecord>().Offline);
    }
    // Delivering to u1234 and bob removes their two rows: 3,001 - 2 = 2,999.
    ASSERT_TRUE(server.waitForStored(2999));
    // bob's body went with his row; the other stays for 2,999 addressees.
    EXPECT_EQ(count(server.adminDb(), "SELECT COUNT(*) FROM T_UNDELIVEBODY"), 1);
}

TEST(OfflineStore, rows_of_the_previous_schema_are_delivered_beside_rows_with_a_stored_body)
{
    TempDir old;
    const std::string file = (old.path() / "old.db").string();
    {
        // Schema 2: group messages carry their member list and text in every row.
        soci::session sql("sqlite3", "db=\"" + file + "\"");
        sql << "CREATE TABLE T_GROUP (ID INTEGER PRIMARY KEY AUTOINCREMENT, GroupName TEXT, Rights TEXT)";
        sql << "CREATE TABLE T_USER (ID INTEGER PRIMARY KEY AUTOINCREMENT, UserLog TEXT, FirstName TEXT, LastName "
               "TEXT, PassWd TEXT, DeptID TEXT, Rights TEXT, Gender TEXT, JobTitle TEXT, EMail TEXT, Address TEXT, "
               "PostCode TEXT, HandSet TEXT, Phone TEXT, State TEXT, City TEXT, Disable INTEGER DEFAULT 0, Fax TEXT, "
               "Birthday TEXT, Remark TEXT)";
        sql << "CREATE TABLE T_UNDELIVEMSG (ID INTEGER PRIMARY KEY AUTOINCREMENT, SENDERID TEXT, SENDERNAME TEXT, "
               "RECEIVERID TEXT, RECEIVERNAME TEXT, MSGTYPE TEXT, SENDTIME TEXT, MSG TEXT, FILENAME TEXT, REGFILENAME "
               "TEXT, MultiChatID TEXT, MEMBERS TEXT)";
        sql << "CREATE INDEX IX_UNDELIVEMSG_RECEIVER ON T_UNDELIVEMSG (UPPER(RECEIVERID))";
        sql << "CREATE TABLE T_META (NAME VARCHAR(64) PRIMARY KEY, VALUE TEXT)";
        sql << "INSERT INTO T_META VALUES ('schema_version', '2')";
        sql << "INSERT INTO T_USER (UserLog, FirstName, PassWd) VALUES ('alice', 'Alice', 'a')";
        sql << "INSERT INTO T_USER (UserLog, FirstName, PassWd) VALUES ('bob', 'Bob', 'b')";
        sql << "INSERT INTO T_UNDELIVEMSG (SENDERID, RECEIVERID, MSGTYPE, MSG) VALUES ('alice', 'bob', 'MSG', '#0:')";
        // A group message in the old shape: the member list and text sit in the row itself.
        sql << "INSERT INTO T_UNDELIVEMSG (SENDERID, RECEIVERID, MSGTYPE, MSG, MultiChatID, MEMBERS) VALUES "
               "('alice', 'bob', 'MULTIMSG', '#1:', '{OLD}', 'alice\r\nbob\r\n')";
    }
    ServerOptions options;
    options.change = [&file](server::ServerSettings& s) { s.database.Database = file; };
    TestServer server(options);
    // Opening the file moves schema_version up to the version the server now uses.
    EXPECT_EQ(server::MetaTable(server.adminDb()).get("schema_version"),
              std::to_string(server::Database::kSchemaVersion));
    TestClient alice(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    alice.send(groupMessage("alice", "alice\r\nbob\r\n", "#2:"));
    // Three rows: the two old ones and bob's row of the new message. Alice is signed in, so no row
    // is stored for her.
    ASSERT_TRUE(server.waitForStored(3));

    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    std::vector<std::pair<std::string, std::string>> got; // members, text
    // Reads every command until a second of quiet and keeps only chats and group chats.
    while (auto m = bob.next(1000ms)) {
        if (m->command == Command::Chat)
            got.emplace_back("", m->text1);
        else if (m->command == Command::MultChat)
            got.emplace_back(m->text1, m->text2);
    }
    // The old rows come first, then the new one; both shapes read as the same member list and
    // text.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "#0:"}, {"alice\r\nbob\r\n", "#1:"}, {"alice\r\nbob\r\n", "#2:"}};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(server.waitForStored(0));
    // Delivering the last row of the new message also removed its body.
    EXPECT_EQ(count(server.adminDb(), "SELECT COUNT(*) FROM T_UNDELIVEBODY"), 0);
}

TEST(OfflineQuota, a_body_counts_once_for_its_sender_and_the_store_and_whole_for_each_addressee)
{
    server::OfflineQuota q;
    server::OfflineLimits limits;
    limits.addresseeBytes = 150;
    limits.senderBytes = 200;
    limits.storeBytes = 0; // off
    limits.addresseeMessages = 0;
    q.setLimits(limits);
    // In these costs, 10 is counted for each row and 100 only once for body id 7; both rows share
    // body 7.
    const server::StoredCost toBob{"BOB", "ALICE", 10, 7, 100};
    const server::StoredCost toCarol{"CAROL", "ALICE", 10, 7, 100};
    ASSERT_EQ(q.check(toBob), server::OfflineQuota::Verdict::Fits);
    q.add(toBob);
    q.add(toCarol);
    // The sender and the store count 10 + 10 + 100 = 120, with the shared body once. Each
    // addressee counts the whole 10 + 100 = 110.
    EXPECT_EQ(q.senderBytes("ALICE"), 120u);
    EXPECT_EQ(q.storeBytes(), 120u);
    EXPECT_EQ(q.addresseeBytes("BOB"), 110u);
    EXPECT_EQ(q.addresseeBytes("CAROL"), 110u);
    // A second body to bob passes his bound; one row more of the same body for dave fits.
    EXPECT_EQ(q.check({"BOB", "ALICE", 10, 8, 100}), server::OfflineQuota::Verdict::AddresseeBytes);
    // Dave's row shares body 7, so alice rises only to 130 ≤ 200, and dave holds 110 ≤ 150.
    EXPECT_EQ(q.check({"DAVE", "ALICE", 10, 7, 100}), server::OfflineQuota::Verdict::Fits);
    // A new body 9 would bring alice to 120 + 110 = 230 > 200.
    EXPECT_EQ(q.check({"DAVE", "ALICE", 10, 9, 100}), server::OfflineQuota::Verdict::SenderBytes);
    // The body goes with its last row.
    q.remove(toBob);
    // Carol's row still holds body 7, so only bob's 10 is removed: 120 - 10 = 110.
    EXPECT_EQ(q.storeBytes(), 110u);
    q.remove(toCarol);
    EXPECT_EQ(q.storeBytes(), 0u);
    EXPECT_EQ(q.senderBytes("ALICE"), 0u);
    EXPECT_EQ(q.bodies(), 0u);
}
