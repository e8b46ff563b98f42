// The file service: its daily cleaning of the upload folder, the names it serves, who may
// download what, and the bounds on uploads, sessions and slow transfers.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include <soci/soci.h>

#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"
#include "server/base/UserId.h"
#include "server/files/FileService.h"
#include "server/files/FtpSession.h"

using namespace oskel;
using namespace oskel::test;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

void setAge(const fs::path& path, std::chrono::hours age)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

void storeRow(TestServer& server, const std::string& type, const std::string& regFileName)
{
    server.adminDb().sql() << "INSERT INTO T_UNDELIVEMSG (SENDERID, RECEIVERID, MSGTYPE, FILENAME, REGFILENAME) "
                              "VALUES ('alice', 'bob', :t, 'report.pdf', :r)",
        soci::use(type), soci::use(regFileName);
}

constexpr auto kDay = std::chrono::hours(24);

// A small blocking FTP client: one control connection, passive data connections.
class Ftp {
public:
    explicit Ftp(std::uint16_t port, const char* source = nullptr) : control_(port, source)
    {
        greeting = ftpReply(fd());
    }
    int fd() { return control_.fd(); }

    std::string command(const std::string& line)
    {
        const std::string text = line + "\r\n";
        if (::send(fd(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return {};
        return ftpReply(fd());
    }
    // The reply to PASS.
    std::string login(const std::string& user, const std::string& password)
    {
        command("USER " + user);
        return command("PASS " + password);
    }
    // The port of a new passive data connection; 0 when refused.
    std::uint16_t pasv()
    {
        const std::string r = command("PASV");
        unsigned h[4], p1 = 0, p2 = 0;
        const auto open = r.find('(');
        if (r.rfind("227", 0) != 0 || open == std::string::npos ||
            std::sscanf(r.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6)
            return 0;
        return static_cast<std::uint16_t>(p1 * 256 + p2);
    }
    // Downloads `name`: the data, and the final reply (or the refusal).
    std::pair<std::string, std::string> retr(const std::string& name)
    {
        const std::uint16_t port = pasv();
        if (!port)
            return {{}, "no passive port"};
        TestClient data(port);
        const std::string first = command("RETR " + name);
        if (first.rfind("150", 0) != 0)
            return {{}, first};
        std::string got;
        char buf[65536];
        while (true) {
            pollfd p{data.fd(), POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                break;
            const ssize_t n = ::recv(data.fd(), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return {got, ftpReply(fd())};
    }
    // Uploads `content` as `name`; the final reply (or the refusal).
    std::string stor(const std::string& name, const std::string& content)
    {
        const std::uint16_t port = pasv();
        if (!port)
            return "no passive port";
        auto data = std::make_unique<TestClient>(port);
        const std::string first = command("STOR " + name);
        if (first.rfind("150", 0) != 0)
            return first;
        ::send(data->fd(), content.data(), content.size(), MSG_NOSIGNAL);
        data.reset();
        return ftpReply(fd());
    }

    std::string greeting;

private:
    TestClient control_;
};

std::string code(const std::string& reply)
{
    return reply.substr(0, 3);
}

} // namespace

TEST(FileCleaning, removes_old_files_that_no_stored_offer_names)
{
    TestServer server;
    ASSERT_EQ(server.settings().FileRetentionDays, 30);
    const fs::path folder = server.settings().uploadFolder();
    ASSERT_TRUE(fs::is_directory(folder));

    enum class Row { None, File, Msg };
    struct Case {
        std::string name;
        std::chrono::hours age;
        Row row;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"{11111111-2222-4333-8444-000000000001}", 31 * kDay, Row::None, false},
        {"{11111111-2222-4333-8444-000000000002}", 400 * kDay, Row::None, false},
        {"{11111111-2222-4333-8444-000000000003}", 31 * kDay, Row::File, true}, // an offer waits for it
        {"{11111111-2222-4333-8444-000000000004}", 31 * kDay, Row::Msg, false}, // only "FILE" rows count
        {"{11111111-2222-4333-8444-000000000005}", 29 * kDay, Row::None, true}, // within the retention
        {"{11111111-2222-4333-8444-000000000006}", std::chrono::hours(0), Row::None, true},
        {".hidden-old", 90 * kDay, Row::None, false}, // dot names are the service's too
        {".hidden-new", 1 * kDay, Row::None, true},
    };
    for (const auto& c : cases) {
        writeFile(folder / c.name, "content of " + c.name);
        setAge(folder / c.name, c.age);
        if (c.row != Row::None)
            storeRow(server, c.row == Row::File ? "FILE" : "MSG", c.name);
    }
    // A directory and what it holds are not the service's files.
    fs::create_directory(folder / "sub");
    writeFile(folder / "sub" / "inner", "x");
    setAge(folder / "sub" / "inner", 90 * kDay);
    setAge(folder / "sub", 90 * kDay);
    fs::create_directory(folder / "empty");
    setAge(folder / "empty", 90 * kDay);
    // A "FILE" row without a stored name keeps nothing.
    server.adminDb().sql() << "INSERT INTO T_UNDELIVEMSG (SENDERID, RECEIVERID, MSGTYPE) VALUES ('a', 'b', 'FILE')";

    std::size_t expectRemoved = 0;
    for (const auto& c : cases)
        expectRemoved += !c.kept;
    EXPECT_EQ(server.core().fileService()->cleanNow(), expectRemoved);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner"));
    EXPECT_TRUE(fs::is_directory(folder / "empty"));
    // The kept files are untouched.
    std::ifstream kept(folder / cases[2].name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "content of " + cases[2].name);

    // Nothing more is old enough: a second run removes nothing.
    EXPECT_EQ(server.core().fileService()->cleanNow(), 0u);
}

TEST(FileCleaning, a_retention_of_zero_days_keeps_everything)
{
    TestServer server;
    server.restart([](server::ServerSettings& s) { s.FileRetentionDays = 0; });
    const fs::path folder = server.settings().uploadFolder();
    writeFile(folder / "old", "x");
    setAge(folder / "old", 3650 * kDay);
    EXPECT_EQ(server.core().fileService()->cleanNow(), 0u);
    EXPECT_TRUE(fs::exists(folder / "old"));
}

TEST(FileService, servable_names)
{
    const struct {
        std::string name;
        bool servable;
    } cases[] = {
        {"{11111111-2222-4333-8444-555555555555}", true},
        {"report.pdf", true},
        {"\xc3\x9c"
         "bersicht.txt",
         true}, // UTF-8
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"x/..", false},
        {"a..b", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"a\\b", false},
        {"..\\x", false},
        {std::string("a\0b", 3), false},
        {"a\x01"
         "b",
         false},
        {"tab\tname", false},
        {"line\nbreak", false},
        {"del\x7f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::FtpSession::servableName(c.name), c.servable) << '"' << c.name << '"';
}

TEST(FileService, password_checks_that_end_after_a_stop_go_nowhere)
{
    TestServer server;
    server.addUser("alice", "a");
    // Wrong passwords keep the hash thread busy well past the stop.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 150; ++i) {
        clients.push_back(std::make_unique<TestClient>(server.core().ftpPort()));
        ftpSend(clients.back()->fd(), "USER alice\r\nPASS wrong" + std::to_string(i) + "\r\n");
    }
    for (auto& c : clients) {
        ASSERT_EQ(ftpReply(c->fd()).substr(0, 3), "220");
        ASSERT_EQ(ftpReply(c->fd()).substr(0, 3), "331");
    }
    server.restart([](server::ServerSettings&) {});
    for (auto& c : clients)
        EXPECT_TRUE(closedByServer(c->fd())) << "a session of the stopped service";

    // The new service signs in once the old checks are done, answering only its own.
    TestClient next(server.core().ftpPort());
    EXPECT_EQ(ftpReply(next.fd()).substr(0, 3), "220");
    ftpSend(next.fd(), "USER alice\r\nPASS a\r\n");
    EXPECT_EQ(ftpReply(next.fd()).substr(0, 3), "331");
    EXPECT_EQ(ftpReply(next.fd()).substr(0, 3), "230");
    ftpSend(next.fd(), "NOOP\r\n");
    EXPECT_EQ(ftpReply(next.fd()).substr(0, 3), "200");
}

namespace {
constexpr const char* kName = "{A1B2C3D4-0000-4000-8000-00000000000A}";

protocol::TFileSendRecord offer(const std::string& from, const std::string& to, const std::string& regFileName)
{
    protocol::TFileSendRecord f;
    f.SenderID = from;
    f.ReceiverID = to;
    f.FileName = "report.pdf";
    f.RegFileName = regFileName;
    return f;
}

void addUserWithRights(TestServer& server, const std::string& id, const std::string& rights)
{
    server::DirectoryAdmin::NewUser u;
    u.userId = id;
    u.firstName = id;
    u.rights = rights;
    u.password = "pw";
    server.admin().addUser(u);
}
} // namespace

// A file is downloaded by its uploader and by the users he offered it to (online or
// stored), nobody else; offers of another user's file grant nothing; it all survives a
// restart.
TEST(FileAccess, only_the_uploader_and_his_addressees_download_a_file)
{
    TestServer server;
    for (const char* u : {"alice", "bob", "carol", "dave", "erin"})
        server.addUser(u, "pw");
    Ftp up(server.core().ftpPort());
    ASSERT_EQ(code(up.login("alice", "pw")), "230");
    ASSERT_EQ(code(up.stor(kName, "the quarterly report")), "226");

    TestClient alice(server.port()), bob(server.port()), carol(server.port());
    ASSERT_EQ(alice.login("alice", "pw")->command, protocol::Command::SucLog);
    ASSERT_EQ(bob.login("bob", "pw")->command, protocol::Command::SucLog);
    ASSERT_EQ(carol.login("carol", "pw")->command, protocol::Command::SucLog);
    // Carol offers Alice's file to Dave: relayed or stored, but it opens nothing.
    carol.send(protocol::buildFileSend(offer("carol", "dave", kName)));
    // Alice offers it to Bob (signed in, a different spelling) and to Erin (stored).
    alice.send(protocol::buildFileSend(offer("alice", "BOB", kName)));
    alice.send(protocol::buildFileSend(offer("alice", "erin", kName)));
    ASSERT_TRUE(bob.nextOf(protocol::Command::FileSend).has_value());

    const auto check = [&](const char* phase) {
        SCOPED_TRACE(phase);
        struct Case {
            const char* user;
            bool may;
        };
        for (const Case c :
             {Case{"alice", true}, Case{"bob", true}, Case{"erin", true}, Case{"carol", false}, Case{"dave", false}}) {
            SCOPED_TRACE(c.user);
            Ftp f(server.core().ftpPort());
            ASSERT_EQ(code(f.login(c.user, "pw")), "230");
            const auto [data, reply] = f.retr(kName);
            EXPECT_EQ(code(reply), c.may ? "226" : "550");
            EXPECT_EQ(data, c.may ? "the quarterly report" : "");
            EXPECT_EQ(code(f.command(std::string("SIZE ") + kName)), c.may ? "213" : "550");
        }
    };
    // Bob downloads at once, as soon as the offer reached him.
    check("right after the offers");
    ASSERT_TRUE(server.waitForStored(2));
    server.restart([](server::ServerSettings&) {});
    check("after a restart");
}

// Files uploaded before uploaders were recorded: the addressees of their stored offers
// may download them, nobody else; the cleaner forgets the files it removes.
TEST(FileAccess, older_files_open_to_the_addressees_of_stored_offers)
{
    TestServer server;
    for (const char* u : {"alice", "bob", "carol"})
        server.addUser(u, "pw");
    const fs::path folder = server.settings().uploadFolder();
    writeFile(folder / kName, "from before");
    storeRow(server, "FILE", kName); // alice to bob
    server.restart([](server::ServerSettings&) {});
    for (const auto& [user, may] : {std::pair{"bob", true}, {"carol", false}, {"alice", false}}) {
        Ftp f(server.core().ftpPort());
        ASSERT_EQ(code(f.login(user, "pw")), "230");
        EXPECT_EQ(code(f.retr(kName).second), may ? "226" : "550") << user;
    }
}

// Uploads need right 2 and a name that does not start with a dot; they stop at the
// user's quota, and what failed neither stays nor counts.
TEST(FileAccess, uploads_need_the_right_a_plain_name_and_room_in_the_quota)
{
    TestServer server;
    server.restart([](server::ServerSettings& s) { s.FtpUserQuotaMB = 1; });
    addUserWithRights(server, "mallory", "101111111");
    server.addUser("alice", "pw");
    const fs::path folder = server.settings().uploadFolder();

    Ftp m(server.core().ftpPort());
    ASSERT_EQ(code(m.login("mallory", "pw")), "230");
    EXPECT_EQ(code(m.command(std::string("STOR ") + kName)), "550");
    EXPECT_FALSE(fs::exists(folder / kName));

    Ftp a(server.core().ftpPort());
    ASSERT_EQ(code(a.login("alice", "pw")), "230");
    for (const char* name : {".hidden", ".profile", ".."}) {
        EXPECT_EQ(code(a.command(std::string("STOR ") + name)), "553") << name;
        EXPECT_FALSE(fs::exists(folder / name) && fs::is_regular_file(folder / name)) << name;
    }

    const std::string part(700 * 1024, 'x');
    EXPECT_EQ(code(a.stor("{Q-1}", part)), "226");
    EXPECT_EQ(code(a.stor("{Q-2}", part)), "552"); // 1.4 MB would pass 1 MB
    EXPECT_FALSE(fs::exists(folder / "{Q-2}"));
    EXPECT_EQ(server.core().fileAccess().uploadedBytes(server::foldUserId("alice")), part.size());
    EXPECT_EQ(code(a.stor("{Q-3}", std::string(1024 * 1024 - part.size(), 'y'))), "226"); // exactly what is left
    EXPECT_EQ(code(a.command("NOOP")), "200");
    // Full: the next upload is refused before it starts.
    EXPECT_EQ(code(a.stor("{Q-4}", std::string(100 * 1024, 'z'))), "552");
    EXPECT_FALSE(fs::exists(folder / "{Q-4}"));
    // Once the cleaner removed her files, the quota is free again.
    for (const char* n : {"{Q-1}", "{Q-3}"})
        setAge(folder / n, 40 * kDay);
    EXPECT_EQ(server.core().fileService()->cleanNow(), 2u);
    EXPECT_EQ(server.core().fileAccess().uploadedBytes(server::foldUserId("alice")), 0u);
    EXPECT_EQ(code(a.stor("{Q-5}", part)), "226");
}

// A user has at most 16 sessions of the file service; a closed one makes room.
TEST(FileAccess, sixteen_sessions_per_user)
{
    TestServer server;
    server.addUser("alice", "pw");
    server.addUser("bob", "pw");
    std::vector<std::unique_ptr<Ftp>> sessions;
    for (int i = 0; i < server::FileService::kSessionsPerUser; ++i) {
        sessions.push_back(std::make_unique<Ftp>(server.core().ftpPort()));
        ASSERT_EQ(code(sessions.back()->login("alice", "pw")), "230") << i;
    }
    Ftp extra(server.core().ftpPort());
    EXPECT_EQ(code(extra.login("ALICE", "pw")), "421");
    EXPECT_TRUE(closedByServer(extra.fd()));
    Ftp other(server.core().ftpPort());
    EXPECT_EQ(code(other.login("bob", "pw")), "230"); // another user is not affected
    EXPECT_EQ(code(sessions.front()->command("QUIT")), "221");
    EXPECT_TRUE(closedByServer(sessions.front()->fd()));
    bool signedIn = false;
    for (int attempt = 0; attempt < 50 && !signedIn; ++attempt) {
        Ftp again(server.core().ftpPort());
        signedIn = code(again.login("alice", "pw")) == "230";
        if (!signedIn)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(signedIn);
}

// A transfer that moves less than 1 KiB per FtpIdleTimeout is ended, an upload and a
// download that the client stopped reading alike; the partial upload is removed.
TEST(FileAccess, transfers_that_trickle_are_ended)
{
    TestServer server;
    server.restart([](server::ServerSettings& s) {
        s.FtpIdleTimeout = 1;
        s.LimitFileSize = 64;
    });
    server.addUser("alice", "pw");
    const fs::path folder = server.settings().uploadFolder();

    Ftp up(server.core().ftpPort());
    ASSERT_EQ(code(up.login("alice", "pw")), "230");
    const std::uint16_t port = up.pasv();
    ASSERT_NE(port, 0);
    TestClient data(port);
    ASSERT_EQ(code(up.command("STOR {SLOW}")), "150");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) { // 100 bytes every 400 ms: 250 bytes a second
        ::send(data.fd(), std::string(100, 's').data(), 100, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        pollfd p{up.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 1)
            break;
    }
    EXPECT_EQ(code(ftpReply(up.fd())), "426");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(fs::exists(folder / "{SLOW}"));
    EXPECT_EQ(code(up.command("NOOP")), "200"); // the control connection stays

    // A download that the client does not read (larger than the sockets' buffers).
    ASSERT_EQ(code(up.stor("{MINE}", std::string(16 * 1024 * 1024, 'c'))), "226");
    Ftp down(server.core().ftpPort());
    ASSERT_EQ(code(down.login("alice", "pw")), "230");
    const std::uint16_t p2 = down.pasv();
    ASSERT_NE(p2, 0);
    TestClient stalled(p2);
    int small = 4096;
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(code(down.command("RETR {MINE}")), "150");
    EXPECT_EQ(code(ftpReply(down.fd())), "426");
}

// Passive ports are picked at random, and a connection to one from another address is
// turned away while the client's own still gets the file.
TEST(FileAccess, passive_ports_are_random_and_only_the_client_may_connect)
{
    TestServer server;
    server.restart([](server::ServerSettings& s) {
        s.PasvPortMin = 41000;
        s.PasvPortMax = 41999;
    });
    server.addUser("alice", "pw");
    Ftp f(server.core().ftpPort());
    ASSERT_EQ(code(f.login("alice", "pw")), "230");
    ASSERT_EQ(code(f.stor(kName, "for alice only")), "226");

    std::vector<int> ports;
    for (int i = 0; i < 12; ++i)
        ports.push_back(f.pasv());
    int successors = 0;
    for (std::size_t i = 1; i < ports.size(); ++i) {
        EXPECT_GE(ports[i], 41000);
        EXPECT_LE(ports[i], 41999);
        successors += ports[i] == ports[i - 1] + 1;
    }
    EXPECT_LT(successors, 3) << "the ports follow each other";

    // Another address connects to the announced port before the client does.
    const std::uint16_t port = f.pasv();
    ASSERT_NE(port, 0);
    TestClient thief(port, "127.0.0.2");
    TestClient own(port);
    ASSERT_EQ(code(f.command(std::string("RETR ") + kName)), "150");
    EXPECT_TRUE(thief.closedByServer());
    std::string got;
    char buf[256];
    while (true) {
        pollfd p{own.fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            break;
        const ssize_t n = ::recv(own.fd(), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "for alice only");
    EXPECT_EQ(code(ftpReply(f.fd())), "226");
}
