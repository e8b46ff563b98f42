// The server over each database backend (SQLite, PostgreSQL, ODBC): sign-in, the
// directory, the offline store, account changes and changes made by other connections;
// and the upgrade of tables that another tool made on PostgreSQL.

#include <gtest/gtest.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "DatabaseBackends.h"
#include "PostgresCluster.h"
#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"
#include "server/store/MetaTable.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;

namespace {

// One line of the directory text: 19 fields.
std::string directoryLine(const std::vector<std::string>& fields)
{
    EXPECT_EQ(fields.size(), 19u);
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    return line + "\r\n";
}

Command signInCommand(TestServer& server, const std::string& user, const std::string& password)
{
    TestClient client(server.port());
    const auto reply = client.login(user, password);
    return reply ? reply->command : Command::Unknown;
}

// Resident memory of this process, in KiB: now (VmRSS) and the peak so far (VmHWM).
struct Memory {
    long rss = -1;
    long hwm = -1;
};

Memory memory()
{
    Memory m;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long kib = -1;
        fields >> key >> kib;
        if (key == "VmRSS:")
            m.rss = kib;
        else if (key == "VmHWM:")
            m.hwm = kib;
    }
    return m;
}

} // namespace

// For LeakSanitizer: the SQLite ODBC driver keeps a few allocations made while it connects
// (about 1.5 KB, the same with a bare SOCI session); they are not ours to free. The
// driver has no frame pointers, so only the slow unwinder sees it in the stacks.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsqlite3odbc.so\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

using OnEachBackend = BackendTest;

INSTANTIATE_TEST_SUITE_P(Database, OnEachBackend,
                         ::testing::Values(Backend::SQLite, Backend::PostgreSQL, Backend::ODBC), backendName);

TEST_P(OnEachBackend, sign_in_outcomes)
{
    TestServer server(options());
    server.addUser("alice", "secret", "Sales");
    server.addUser("carol", "pw", "Sales");
    server.admin().setDisabled("carol", true);
    settle();
    struct Case {
        const char* user;
        const char* password;
        const char* failure; // nullptr: signed in
    };
    const Case cases[] = {
        {"alice", "secret", nullptr},
        {"ALICE", "secret", nullptr}, // the account is found in other letter case
        {"alice", "Secret", "invalid password"},
        {"alice", "", "invalid password"},
        {"nobody", "secret", "invalid username"},
        {"carol", "pw", "account disabled"},
    };
    for (const auto& c : cases) {
        TestClient client(server.port());
        const auto reply = client.login(c.user, c.password);
        ASSERT_TRUE(reply) << c.user;
        if (!c.failure) {
            ASSERT_EQ(reply->command, Command::SucLog) << c.user;
            const auto r = reply->record<protocol::TLoginReply>();
            EXPECT_EQ(r.FirstName, "First alice");
            EXPECT_EQ(r.Rights, "111111111");
            EXPECT_EQ(r.TcpPort, server.port());
            EXPECT_EQ(r.UdpPort, server.udpPort());
            EXPECT_EQ(r.ServerAddrs, "127.0.0.1\r\n");
        } else {
            ASSERT_EQ(reply->command, Command::FailLog) << c.user;
            EXPECT_EQ(reply->record<protocol::TFailLogRecord>().Reason, c.failure) << c.user;
            const auto kick = client.next();
            ASSERT_TRUE(kick);
            EXPECT_EQ(kick->command, Command::KikOut);
            EXPECT_EQ(kick->record<protocol::TKikOutRecord>().Reason, "faillog");
        }
    }
}

TEST_P(OnEachBackend, directory_and_online_list_bytes)
{
    ServerOptions o = options();
    o.organisation = "Example Works";
    TestServer server(o);
    server.addUser("alice", "a", "Sales", "Alice");
    server.addUser("bob", "b", {}, "Bob");
    server.addUser("eve", "e", "Gone", "Eve");
    server.admin().deleteDepartment("Gone", std::string("Sales"));
    server.admin().addDepartment("Gone");
    // Rows of another tool: a DeptID that names no department, every detail with a TAB
    // in the city, a birthday in another form (a DATE on PostgreSQL), and a disabled
    // user whose flag is text where the column takes it.
    const std::string disabled = backend() == Backend::PostgreSQL ? "1" : "'True'";
    server.adminDb().sql()
        << "INSERT INTO T_USER (UserLog, FirstName, LastName, DeptID, Rights, Gender, JobTitle, "
           "EMail, Address, PostCode, HandSet, Phone, State, City, Birthday, Remark, Fax, Disable) "
           "VALUES ('zed', 'Zed', 'O''Hara', '99', '10000000', 'M', 'Clerk', 'zed@example.org', "
           "'1 Main St', '69001', '0600', '0400', 'Rhone', 'Old\tTown', '1990-4-1', 'note', '555', 0)";
    server.adminDb().sql() << "INSERT INTO T_USER (UserLog, FirstName, Disable) VALUES ('off', 'Off', " + disabled +
                                  ")";
    settle();
    TestClient waiting(server.port()); // a connection that never signs in
    TestClient client(server.port());
    const auto reply = client.login("alice", "a", false);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->command, Command::SucLog);
    const auto r = reply->record<protocol::TLoginReply>();
    EXPECT_EQ(r.Organisation, "Example Works");
    EXPECT_EQ(r.EncryptMsg, false);
    EXPECT_EQ(r.FileSizeLimit, 3);
    EXPECT_EQ(static_cast<std::size_t>(r.DirectoryLen), reply->text1.size());
    const std::string sales = std::to_string(server.admin().directory()->findDepartment("Sales")->ID);
    EXPECT_EQ(reply->text1, directoryLine({"alice", "alice", "Alice", "Last", sales, "Sales", "", "", "", "", "", "",
                                           "", "", "", "", "", "False", ""}) +
                                directoryLine({"bob", "bob", "Bob", "Last", "0", "Others", "", "", "", "", "", "", "",
                                               "", "", "", "", "False", ""}) +
                                directoryLine({"eve", "eve", "Eve", "Last", sales, "Sales", "", "", "", "", "", "", "",
                                               "", "", "", "", "False", ""}) +
                                directoryLine({"zed", "zed", "Zed", "O'Hara", "0", "Others", "M", "Clerk",
                                               "zed@example.org", "1 Main St", "69001", "0600", "0400", "Rhone",
                                               "Old Town", "1990-04-01", "note", "False", "555"}));
    EXPECT_EQ(reply->text2, "New sign in\tOffline\r\nalice\tOffline\r\n");

    // The flag byte set: no directory at all.
    TestClient again(server.port());
    const auto second = again.login("bob", "b", true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->record<protocol::TLoginReply>().DirectoryLen, 0);
    EXPECT_TRUE(second->text1.empty());
    EXPECT_EQ(second->text2, "New sign in\tOffline\r\nalice\tOffline\r\nbob\tOffline\r\n");
}

TEST_P(OnEachBackend, chat_to_an_offline_user_arrives_at_sign_in_with_the_offline_flag_and_is_removed)
{
    // Over ODBC, SOCI's backend sizes its text buffers from the column sizes the driver
    // reports (100 MiB when it reports none): the memory is watched on every backend.
    const Memory before = memory();
    Memory after;
    {
        TestServer server(options());
        server.addUser("alice", "a");
        server.addUser("bob", "b");
        settle();
        TestClient alice(server.port());
        ASSERT_EQ(alice.login("ALICE", "a")->command, Command::SucLog);
        // The long text is longer than any buffer a column size would give (the SQLite
        // ODBC driver reports 255 bytes for expressions such as CAST and cuts them there).
        std::string longText;
        for (int i = 0; longText.size() < 30000; ++i)
            longText += std::to_string(i) + " it's ";
        const std::vector<std::string> texts = {"it's Bob's 'quoted' text; DROP TABLE T_USER;--", "second", longText};
        alice.sendChat("alice", "BOB", texts[0]);
        alice.sendChat("alice", "bob", texts[1]);
        alice.sendChat("alice", "bob", texts[2]);
        ASSERT_TRUE(server.waitForStored(3));
        EXPECT_EQ(queryColumn(server.adminDb(), "SELECT MSG FROM T_UNDELIVEMSG ORDER BY ID"), texts);

        TestClient bob(server.port());
        ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
        for (const std::string& expected : texts) {
            const auto m = bob.nextOf(Command::Chat);
            ASSERT_TRUE(m) << expected.substr(0, 20);
            EXPECT_EQ(m->text1.size(), expected.size());
            EXPECT_EQ(m->text1, expected);
            const auto r = m->record<protocol::TChatRecord>();
            EXPECT_TRUE(r.Offline);
            EXPECT_EQ(r.SenderID, "alice");
            EXPECT_EQ(r.SendTime, "2026-12-11 10:00:00");
            EXPECT_EQ(r.FontName, ""); // stored rows keep no font
            EXPECT_EQ(r.FontSize, 0);
        }
        EXPECT_TRUE(server.waitForStored(0));
        // Not delivered twice.
        TestClient again(server.port());
        ASSERT_EQ(again.login("bob", "b")->command, Command::SucLog);
        EXPECT_TRUE(again.silent(400ms));
        after = memory();
    }
    if (backend() == Backend::ODBC) {
        EXPECT_GT(std::filesystem::file_size(odbcFile()), 0u); // the data source's file holds the tables
    }

    std::cout << "memory (KiB): VmRSS " << before.rss << " -> " << after.rss << ", VmHWM " << before.hwm << " -> "
              << after.hwm << "\n";
    ASSERT_GT(before.rss, 0);
    constexpr long kBound = 64 * 1024;
    EXPECT_LT(after.rss - before.rss, kBound);
    EXPECT_LT(after.hwm - before.hwm, kBound);
}

TEST_P(OnEachBackend, group_message_to_three_with_one_offline)
{
    TestServer server(options());
    for (const char* u : {"alice", "bob", "carol", "dave"})
        server.addUser(u, "pw");
    settle();
    TestClient alice(server.port()), bob(server.port()), carol(server.port());
    for (auto [c, u] : {std::pair{&alice, "alice"}, std::pair{&bob, "bob"}, std::pair{&carol, "carol"}})
        ASSERT_EQ(c->login(u, "pw")->command, Command::SucLog);

    protocol::TMultChatRecord r;
    r.GroupID = "{5D1E7A90-2B3C-4F4D-8E6F-708192A3B4C5}";
    r.SenderID = "alice";
    r.SenderName = "alice";
    r.SendTime = "2026-12-11 10:01:00";
    const std::string members = "bob\r\nCAROL\r\nDAVE\r\nBob\r\n"; // bob twice: one copy
    alice.send(protocol::buildMultChat(r, members, "hi all, it's me"));
    for (TestClient* c : {&bob, &carol}) {
        const auto m = c->nextOf(Command::MultChat);
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->record<protocol::TMultChatRecord>().Offline);
        EXPECT_EQ(m->text1, members);
        EXPECT_EQ(m->text2, "hi all, it's me");
    }
    EXPECT_TRUE(bob.silent(300ms));
    ASSERT_TRUE(server.waitForStored(1));

    TestClient dave(server.port());
    ASSERT_EQ(dave.login("dave", "pw")->command, Command::SucLog);
    const auto m = dave.nextOf(Command::MultChat);
    ASSERT_TRUE(m);
    const auto rec = m->record<protocol::TMultChatRecord>();
    EXPECT_TRUE(rec.Offline);
    EXPECT_EQ(rec.GroupID, r.GroupID);
    EXPECT_EQ(rec.SenderID, "alice");
    EXPECT_EQ(m->text1, members);
    EXPECT_EQ(m->text2, "hi all, it's me");
    EXPECT_TRUE(server.waitForStored(0));
}

TEST_P(OnEachBackend, chgpass_and_chginfo_change_T_USER_and_echo_to_the_sender_only)
{
    TestServer server(options());
    server.addUser("alice", "old");
    server.addUser("bob", "b");
    settle();
    TestClient alice(server.port());
    TestClient alice2(server.port());
    TestClient bob(server.port());
    ASSERT_EQ(alice.login("alice", "old")->command, Command::SucLog);
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);
    const std::string row = " FROM T_USER WHERE UserLog = 'alice'";

    protocol::TChgPassRecord pass;
    pass.UserID = "ALICE";
    pass.NewPassword = "new-password";
    alice.send(protocol::buildChgPass(pass));
    const auto echo = alice.nextOf(Command::ChgPass);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->bytes, protocol::buildChgPass(pass));
    EXPECT_TRUE(server::PasswordHasher::isHash(queryText(server.adminDb(), "SELECT PassWd" + row)));
    EXPECT_TRUE(bob.silent(200ms));
    ASSERT_EQ(alice2.login("alice", "new-password")->command, Command::SucLog);
    ASSERT_TRUE(alice.nextOf(Command::KikOut)); // the second sign-in replaced the first

    // A valid birthday sets it (a DATE on PostgreSQL); an empty or unreadable one leaves it.
    protocol::TChgInfoRecord info;
    info.UserID = "alice";
    info.FirstName = "Alice";
    info.LastName = "O'Neil";
    info.City = "Lyon\tCentre";
    const std::string birthday = "SELECT COALESCE(CAST(Birthday AS VARCHAR(30)), '<null>')" + row;
    struct Step {
        const char* birthDay;
        const char* remark;
        const char* stored;
    };
    for (const Step& step :
         {Step{"", "first", "<null>"}, Step{"1990-04-01", "second", "1990-04-01"}, Step{"", "third", "1990-04-01"},
          Step{"not a date", "fourth", "1990-04-01"}, Step{"1985-12-31", "fifth", "1985-12-31"}}) {
        info.BirthDay = step.birthDay;
        info.Remark = step.remark;
        alice2.send(protocol::buildChgInfo(info));
        ASSERT_TRUE(alice2.nextOf(Command::ChgInfo)) << step.remark;
        EXPECT_EQ(queryText(server.adminDb(), birthday), step.stored) << step.remark;
        EXPECT_EQ(queryText(server.adminDb(), "SELECT Remark" + row), step.remark);
    }
    EXPECT_EQ(queryText(server.adminDb(), "SELECT LastName || '|' || City || '|' || FirstName" + row),
              "O'Neil|Lyon Centre|Alice");
    EXPECT_TRUE(bob.silent(200ms));
    const auto dir = server.admin().directory();
    const auto* u = dir->findUser("alice");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->LastName, "O'Neil");
    EXPECT_EQ(u->City, "Lyon Centre");
    EXPECT_EQ(u->Birthday, "1985-12-31");
    EXPECT_EQ(u->Remark, "fifth");

    // For another user id, or with a password of 21 bytes: refused, no echo, no change.
    protocol::TChgPassRecord other;
    other.UserID = "bob";
    other.NewPassword = "hijack";
    alice2.send(protocol::buildChgPass(other));
    protocol::TChgInfoRecord otherInfo;
    otherInfo.UserID = "bob";
    otherInfo.FirstName = "Hijacked";
    alice2.send(protocol::buildChgInfo(otherInfo));
    EXPECT_TRUE(alice2.silent(400ms));
    TestClient bob2(server.port());
    ASSERT_EQ(bob2.login("bob", "b")->command, Command::SucLog);
    EXPECT_EQ(server.admin().directory()->findUser("bob")->FirstName, "First bob");

    EXPECT_EQ(signInCommand(server, "alice", "old"), Command::FailLog);
    EXPECT_EQ(signInCommand(server, "alice", "new-password"), Command::SucLog);
}

TEST_P(OnEachBackend, encryption_switch_at_start_converts_stored_texts)
{
    ServerOptions o = options();
    o.encryptMsg = false;
    TestServer server(o);
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    server.addUser("carol", "c");
    settle();
    {
        TestClient alice(server.port());
        ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
        alice.sendChat("alice", "bob", "plain one");
        protocol::TMultChatRecord g;
        g.SenderID = "alice";
        alice.send(protocol::buildMultChat(g, "bob\r\n", "plain group"));
        protocol::TFileSendRecord f;
        f.SenderID = "alice";
        f.ReceiverID = "bob";
        f.Note = "a note";
        alice.send(protocol::buildFileSend(f));
        ASSERT_TRUE(server.waitForStored(3));
    }
    // A group message's text is stored once, apart from its addressees' rows.
    const auto texts = [&server](const std::string& receiver) {
        return queryColumn(server.adminDb(), "SELECT COALESCE(b.MSG, m.MSG) FROM T_UNDELIVEMSG m LEFT JOIN "
                                             "T_UNDELIVEBODY b ON b.ID = m.BODYID WHERE m.RECEIVERID = '" +
                                                 receiver + "' ORDER BY m.ID");
    };
    const auto state = [&server] { return server::MetaTable(server.adminDb()).get("texts_enciphered"); };

    server.restart([](server::ServerSettings& s) { s.EncryptMsg = true; });
    const auto enciphered = texts("bob");
    ASSERT_EQ(enciphered.size(), 3u);
    EXPECT_EQ(protocol::decipherText(enciphered[0]), "plain one");
    EXPECT_EQ(protocol::decipherText(enciphered[1]), "plain group");
    EXPECT_EQ(enciphered[2], "a note"); // file offers are never converted
    EXPECT_EQ(state(), "1");
    {
        // The sign-in reply carries the new flag.
        TestClient bob(server.port());
        const auto reply = bob.login("bob", "b");
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->record<protocol::TLoginReply>().EncryptMsg);
        const auto m = bob.nextOf(Command::Chat);
        ASSERT_TRUE(m);
        EXPECT_EQ(protocol::decipherText(m->text1), "plain one");
        EXPECT_TRUE(server.waitForStored(0));
    }
    {
        TestClient alice(server.port());
        ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
        // Clients encipher while the flag is set; the store keeps the text as it came.
        alice.sendChat("alice", "carol", protocol::encipherText("plain two"));
        ASSERT_TRUE(server.waitForStored(1));
    }

    // Back: texts that do not decipher are left as they are.
    const std::string waiting = protocol::encipherText("waiting text");
    server.adminDb().sql() << "INSERT INTO T_UNDELIVEMSG (SENDERID, RECEIVERID, MSGTYPE, MSG) VALUES "
                              "('x', 'nobody', 'MSG', 'not cipher text')";
    server.adminDb().sql() << "INSERT INTO T_UNDELIVEMSG (SENDERID, RECEIVERID, MSGTYPE, MSG) VALUES "
                              "('x', 'nobody', 'MULTIMSG', :m)",
        soci::use(waiting);
    server.restart([](server::ServerSettings& s) { s.EncryptMsg = false; });
    EXPECT_EQ(texts("nobody"), (std::vector<std::string>{"not cipher text", "waiting text"}));
    EXPECT_EQ(texts("carol"), (std::vector<std::string>{"plain two"}));
    EXPECT_EQ(state(), "0");

    TestClient carol(server.port());
    const auto reply = carol.login("carol", "c");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->record<protocol::TLoginReply>().EncryptMsg);
    const auto m = carol.nextOf(Command::Chat);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text1, "plain two");
}

TEST_P(OnEachBackend, rows_written_by_another_connection_are_seen_at_the_next_sign_in)
{
    TestServer server(options());
    server.addUser("alice", "a", "Sales");
    settle();
    EXPECT_EQ(signInCommand(server, "kim", "plain"), Command::FailLog);

    // Another tool adds a user with a plain-text password while the server runs; the
    // server reloads its directory at the next sign-in (on PostgreSQL the triggers
    // count the change).
    server::Database& other = server.adminDb();
    const auto counter = [&other] { return std::stoll(server::MetaTable(other).get("change_counter", "0")); };
    const long long before = counter();
    other.sql() << "INSERT INTO T_USER (UserLog, FirstName, PassWd, Rights, Disable) VALUES ('kim', 'Kim', 'plain', "
                   "'11111111', 0)";
    if (backend() == Backend::PostgreSQL) {
        EXPECT_GT(counter(), before);
    }
    settle();
    EXPECT_EQ(signInCommand(server, "KIM", "plain"), Command::SucLog);

    // The plain text is replaced by its hash, and the password still signs in.
    std::string stored;
    for (int i = 0; i < 300; ++i) {
        stored = queryText(other, "SELECT PassWd FROM T_USER WHERE UserLog = 'kim'");
        if (stored != "plain")
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(server::PasswordHasher::isHash(stored)) << stored;
    EXPECT_EQ(signInCommand(server, "kim", "plain"), Command::SucLog);
    EXPECT_EQ(signInCommand(server, "kim", "wrong"), Command::FailLog);

    // A change to T_GROUP alone is seen too.
    other.sql() << "UPDATE T_GROUP SET GroupName = 'Renamed' WHERE GroupName = 'Sales'";
    settle();
    TestClient alice(server.port());
    const auto reply = alice.login("alice", "a", false);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->text1.find("\tRenamed\t"), std::string::npos) << reply->text1;
}

namespace {

// A test on PostgreSQL alone: a fresh database in the cluster this program starts once.
class Postgres : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            db_ = PostgresCluster::shared().createDatabase();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }

    ServerOptions options() const
    {
        ServerOptions o;
        o.database = db_;
        return o;
    }

    // A plain connection to the test's database, as another tool would open it.
    std::unique_ptr<soci::session> connect() const
    {
        const std::string conn =
            "host=" + db_.Host + " port=" + db_.Port + " dbname=" + db_.Database + " user=" + db_.User;
        return std::make_unique<soci::session>(*soci::factory_postgresql(), conn);
    }

    server::DatabaseSettings db_;
};

} // namespace

TEST_F(Postgres, schema_upgrade_adds_an_id_to_a_message_table_made_by_another_tool)
{
    {
        // Tables as another tool made them: no T_META, T_UNDELIVEMSG without ID, a
        // BOOLEAN flag, a DATE birthday, a plain-text password.
        auto sql = connect();
        *sql << "CREATE TABLE T_USER (ID SERIAL PRIMARY KEY, USERLOG VARCHAR(50), FIRSTNAME VARCHAR(50), LASTNAME "
                "VARCHAR(50), PASSWD VARCHAR(50), DEPTID VARCHAR(50), RIGHTS VARCHAR(50), GENDER VARCHAR(10), "
                "JOBTITLE VARCHAR(20), EMAIL VARCHAR(50), ADDRESS VARCHAR(50), POSTCODE VARCHAR(50), HANDSET "
                "VARCHAR(50), PHONE VARCHAR(50), STATE VARCHAR(50), CITY VARCHAR(50), DISABLE BOOLEAN, FAX "
                "VARCHAR(50), BIRTHDAY DATE, REMARK VARCHAR(255))";
        *sql << "CREATE TABLE T_GROUP (ID SERIAL PRIMARY KEY, GROUPNAME VARCHAR(50), RIGHTS VARCHAR(50))";
        *sql << "CREATE TABLE T_UNDELIVEMSG (SENDERID VARCHAR(50), SENDERNAME VARCHAR(50), RECEIVERID VARCHAR(50), "
                "RECEIVERNAME VARCHAR(50), MSGTYPE VARCHAR(10), SENDTIME VARCHAR(30), MSG TEXT, FILENAME TEXT, "
                "REGFILENAME TEXT, MULTICHATID VARCHAR(50), MEMBERS TEXT)";
        *sql << "INSERT INTO T_USER (USERLOG, FIRSTNAME, PASSWD, DISABLE, BIRTHDAY) VALUES ('old', 'Old', 'pw', "
                "false, '1985-12-31'), ('gone', 'Gone', 'pw', true, NULL)";
        *sql << "INSERT INTO T_UNDELIVEMSG (SENDERID, RECEIVERID, MSGTYPE, MSG) VALUES ('a', 'old', 'MSG', 'first'), "
                "('a', 'OLD', 'MSG', 'it''s second'), ('a', 'other', 'MSG', 'not for old')";
    }
    TestServer server(options());
    EXPECT_EQ(queryText(server.adminDb(), "SELECT VALUE FROM T_META WHERE NAME = 'schema_version'"),
              std::to_string(server::Database::kSchemaVersion));
    EXPECT_EQ(queryText(server.adminDb(), "SELECT STRING_AGG(CAST(ID AS TEXT), ',' ORDER BY ID) FROM T_UNDELIVEMSG"),
              "1,2,3");

    TestClient gone(server.port());
    const auto refused = gone.login("gone", "pw");
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->command, Command::FailLog);
    EXPECT_EQ(refused->record<protocol::TFailLogRecord>().Reason, "account disabled");

    TestClient old(server.port());
    const auto reply = old.login("Old", "pw", false);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->command, Command::SucLog);
    EXPECT_NE(reply->text1.find("\t1985-12-31\t"), std::string::npos) << reply->text1;
    for (const char* expected : {"first", "it's second"}) {
        const auto m = old.nextOf(Command::Chat);
        ASSERT_TRUE(m) << expected;
        EXPECT_EQ(m->text1, expected);
        EXPECT_TRUE(m->record<protocol::TChatRecord>().Offline);
    }
    EXPECT_TRUE(server.waitForStored(1));
    EXPECT_EQ(queryText(server.adminDb(), "SELECT MSG FROM T_UNDELIVEMSG"), "not for old");
}
