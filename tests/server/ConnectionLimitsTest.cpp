// Descriptors and the log, against OskelServer as a process: the open-files limit it
// starts with, connections that never sign in, the file service's sign-in time, log
// lines that a peer's text cannot forge, and the log level.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <fstream>

#include "ServerProcess.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"
#include "server/base/LogText.h"
#include "server/config/ServerSettings.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;

namespace {
const std::vector<std::string> kPrlimit = {"/usr/bin/prlimit"};

// The soft and hard open-files limits of a process, from /proc.
std::pair<std::string, std::string> openFilesOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(14));
            std::string soft, hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    }
    return {};
}

std::string readFile(const std::filesystem::path& path)
{
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

// Waits until `text` appears in the file (the server writes its log as it goes).
bool waitForText(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds timeout = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void raiseOwnLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}
} // namespace

TEST(ConnectionLimits, the_soft_open_files_limit_is_raised_to_the_hard_one_and_logged)
{
    if (!std::filesystem::exists(kPrlimit[0]))
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < 4096)
        GTEST_SKIP() << "hard open-files limit " << own.rlim_max << " is below 4096";
    ServerProcess server;
    server.start(false, {kPrlimit[0], "--nofile=1024:4096"});
    // The line is logged once the limit is raised (the process may still be starting).
    EXPECT_TRUE(waitForText(server.folder() / "server.log.err", "soft limit raised from 1024 to 4096"));
    EXPECT_EQ(openFilesOf(server.pid()), std::make_pair(std::string("4096"), std::string("4096")));
}

TEST(ConnectionLimits, unsigned_connections_from_one_address_leave_sign_ins_from_others_working)
{
    if (!std::filesystem::exists(kPrlimit[0]))
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    // The test holds 1,100 connections and the server runs with 1,024 descriptors.
    raiseOwnLimit();
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < 2400)
        GTEST_SKIP() << "open-files limit " << own.rlim_cur << " is too low";

    ServerProcess server;
    ASSERT_EQ(server.cli({"user", "add", "alice", "--first", "Alice"}, "a\n").status, 0);
    server.appendConfig("SignInTimeout=600\n");
    server.start(false, {kPrlimit[0], "--nofile=1024:1024"});
    ASSERT_EQ(openFilesOf(server.pid()).first, "1024");
    std::uint16_t ftpPort = 0;
    {
        const std::string config = readFile(server.config());
        const auto at = config.find("ftpServer=");
        ftpPort = static_cast<std::uint16_t>(std::stoi(config.substr(at + 10)));
    }

    // 1,100 connections from 127.0.0.1 that never sign in, over TCP and FTP; the FTP
    // ones keep talking, so no idle timeout helps.
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 1100; ++i)
        idle.push_back(std::make_unique<TestClient>(i % 2 ? ftpPort : server.port(), "127.0.0.1"));
    for (int i = 1; i < 1100; i += 2)
        ::send(idle[static_cast<std::size_t>(i)]->fd(), "NOOP\r\n", 6, MSG_NOSIGNAL);

    // A sign-in from another address gets through, over TCP and to the file service.
    TestClient alice(server.port(), "127.0.0.2");
    const auto reply = alice.login("alice", "a");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, Command::SucLog);
    TestClient ftp(ftpPort, "127.0.0.2");
    EXPECT_EQ(ftpReply(ftp.fd()).substr(0, 3), "220");
    const std::string signIn = "USER alice\r\nPASS a\r\n";
    ::send(ftp.fd(), signIn.data(), signIn.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ftpReply(ftp.fd()).substr(0, 3), "331");
    EXPECT_EQ(ftpReply(ftp.fd()).substr(0, 3), "230");

    // Beyond the bound of 256 per address, the connections of 127.0.0.1 were closed at once.
    std::size_t closed = 0;
    for (auto& c : idle) {
        pollfd p{c->fd(), POLLIN, 0};
        char buf[256];
        while (::poll(&p, 1, 0) == 1) {
            const ssize_t n = ::recv(c->fd(), buf, sizeof buf, 0);
            if (n <= 0) {
                ++closed;
                break;
            }
        }
    }
    EXPECT_EQ(closed, 1100u - 256u);
}

TEST(ConnectionLimits, the_file_service_closes_a_connection_that_does_not_sign_in_in_time)
{
    TestServer server([] {
        ServerOptions o;
        o.change = [](server::ServerSettings& s) { s.signInLimits.ftpSignIn = std::chrono::seconds(1); };
        return o;
    }());
    server.addUser("alice", "a");
    TestClient chatty(server.core().ftpPort());
    EXPECT_EQ(ftpReply(chatty.fd()).substr(0, 3), "220");
    // NOOPs every 200 ms do not keep it open past the sign-in time.
    std::string last;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 5s) {
        if (::send(chatty.fd(), "NOOP\r\n", 6, MSG_NOSIGNAL) != 6)
            break;
        const std::string line = ftpReply(chatty.fd(), 200);
        if (line.rfind("421", 0) == 0) {
            last = line;
            break;
        }
    }
    EXPECT_EQ(last.substr(0, 3), "421");
    char c = 0;
    pollfd p{chatty.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_LE(::recv(chatty.fd(), &c, 1, 0), 0) << "closed after the 421";

    // Signed in within the time, the session stays.
    TestClient quick(server.core().ftpPort());
    EXPECT_EQ(ftpReply(quick.fd()).substr(0, 3), "220");
    ::send(quick.fd(), "USER alice\r\nPASS a\r\n", 20, MSG_NOSIGNAL);
    EXPECT_EQ(ftpReply(quick.fd()).substr(0, 3), "331");
    EXPECT_EQ(ftpReply(quick.fd()).substr(0, 3), "230");
    std::this_thread::sleep_for(1500ms);
    ::send(quick.fd(), "NOOP\r\n", 6, MSG_NOSIGNAL);
    EXPECT_EQ(ftpReply(quick.fd()).substr(0, 3), "200");
}

TEST(ServiceLog, control_characters_are_escaped)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"alice", "alice"},
        {"x\n2026-12-13 10:00:00  admin sign in.", "x\\x0A2026-12-13 10:00:00  admin sign in."},
        {"cr\rtab\tesc\x1b[2Jdel\x7f", "cr\\x0Dtab\\x09esc\\x1B[2Jdel\\x7F"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"back\\x0A", "back\\\\x0A"}, // an escape cannot be faked
        {"\xc3\x9c"
         "ber",
         "\xc3\x9c"
         "ber"},                        // UTF-8 stays
        {"c1\xc2\x9b", "c1\\xC2\\x9B"}, // C1 control character (CSI)
        {"bad\xff\xc3", "bad\\xFF\\xC3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::escapeLogText(c.in), c.out) << c.in;
}

TEST(ServiceLog, a_user_id_with_a_line_feed_forges_no_line)
{
    ServerProcess server;
    server.start();
    TestClient c(server.port());
    const auto reply = c.login("x\nFORGED admin", "pw");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, Command::FailLog);
    const auto err = server.folder() / "server.log.err";
    ASSERT_TRUE(waitForText(err, "refused"));
    const std::string log = readFile(err);
    EXPECT_NE(log.find("x\\x0AFORGED admin"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nFORGED"), std::string::npos) << log;
}

TEST(ServiceLog, the_level_from_the_settings_file_and_the_command_line)
{
    server::IniFile ini;
    ini.set("Server Info", "LogLevel", "Warning");
    ini.set("Server Info", "MaxUnsignedPerAddress", "1000");
    std::vector<std::string> problems;
    auto s = server::ServerSettings::fromIni(ini, "/tmp", &problems);
    EXPECT_EQ(s.logLevel, server::LogLevel::Warning);
    EXPECT_EQ(s.MaxUnsignedPerAddress, 1000);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(server::ServerSettings::fromIni(server::ServerSettings{}.toIni(), "/tmp").logLevel,
              server::LogLevel::Info);
    EXPECT_EQ(server::ServerSettings{}.MaxUnsignedPerAddress, 256);
    ini.set("Server Info", "LogLevel", "loud");
    s = server::ServerSettings::fromIni(ini, "/tmp", &problems);
    EXPECT_EQ(s.logLevel, server::LogLevel::Info);
    EXPECT_EQ(problems.size(), 1u);

    // Sign-ins and sign-outs are info lines: shown at the file's "debug" (with the debug
    // lines), not at "warning" given on the command line over it.
    ServerProcess debug;
    ASSERT_EQ(debug.cli({"user", "add", "alice", "--first", "Alice"}, "a\n").status, 0);
    debug.appendConfig("LogLevel=debug\n");
    debug.start();
    {
        TestClient early(debug.port());
        early.sendChat("alice", "alice", "before signing in"); // a debug line
        TestClient alice(debug.port());
        ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    }
    EXPECT_TRUE(waitForText(debug.folder() / "server.log", "alice sign in."));
    EXPECT_TRUE(waitForText(debug.folder() / "server.log.err", "[debug]"));

    ServerProcess quiet;
    ASSERT_EQ(quiet.cli({"user", "add", "alice", "--first", "Alice"}, "a\n").status, 0);
    quiet.appendConfig("LogLevel=debug\n");
    const std::string out = (quiet.folder() / "server.log").string();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(out.c_str(), "a", stdout);
        freopen((out + ".err").c_str(), "a", stderr);
        execl(OSKEL_SERVER_BIN, OSKEL_SERVER_BIN, "--config", quiet.config().c_str(), "--log-level", "warning",
              "--headless", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        try {
            TestClient probe(quiet.port());
            up = true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(25ms);
        }
    }
    if (up) {
        TestClient early(quiet.port());
        early.sendChat("alice", "alice", "before signing in");
        TestClient alice(quiet.port());
        EXPECT_EQ(alice.login("alice", "a")->command, Command::SucLog);
        TestClient wrong(quiet.port());
        EXPECT_EQ(wrong.login("alice", "wrong")->command, Command::FailLog);
    }
    std::this_thread::sleep_for(300ms);
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(up);
    EXPECT_EQ(readFile(out).find("sign in."), std::string::npos) << readFile(out);
    const std::string err = readFile(out + ".err");
    EXPECT_EQ(err.find("[debug]"), std::string::npos) << err;
    EXPECT_EQ(err.find("[info]"), std::string::npos) << err;
    EXPECT_NE(err.find("OskelServer: TCP"), std::string::npos) << "the start is still reported";

    // The command line refuses a level it does not know, and the option without --headless.
    EXPECT_EQ(quiet.cli({"--log-level", "loud", "--headless"}).status, 2);
    EXPECT_EQ(quiet.cli({"--log-level", "info", "user", "list"}).status, 2);
}
