// Signing in through SOCKS 4, 4A and 5 proxies started by the test in its own folder:
// dante-server (SOCKS 4, SOCKS 5 without authentication), microsocks (SOCKS 5 with user
// name and password) and a small IO::Socket::Socks server (SOCKS 4A).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/session/ContactTrees.h"
#include "client/session/UdpEndpoint.h"
#include "client/transfer/Transfer.h"
#include "protocol/GuidText.h"

namespace oskel::test {
namespace {

using namespace std::chrono_literals;
using client::ProxySettings;

// A proxy as a child process, ended with the test.
class ProxyProcess {
public:
    ProxyProcess(const std::vector<std::string>& args, std::uint16_t port) : port_(port)
    {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // The proxy's standard output and error go to /dev/null so its messages do not mix
            // with the test's output; its standard input stays the test's.
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // On success execv never returns: the child becomes the proxy and keeps the pid the
            // parent stored in pid_.
            execv(argv[0], argv.data());
            // Reached only when execv failed; _exit ends the child without running the atexit
            // handlers or flushing the stdio buffers it copied from the test process, and ready()
            // then finds no listener.
            _exit(127);
        }
    }
    // SIGTERM asks the proxy to stop, and waitpid blocks until it has ended, so no zombie is left
    // and the next case starts with the old proxy gone; a failed fork left pid_ at -1, so both are
    // skipped.
    ~ProxyProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // True once the proxy accepts connections.
    bool ready()
    {
        // Polls for up to 200 tries of 25 ms, about 5 seconds, with a fresh socket each try. Each
        // probe is closed at once, so the proxy sees a client that hangs up before any SOCKS
        // handshake.
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (ok)
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_;
};

class SocksTest : public ::testing::Test {
protected:
    // Runs before each test: anna is added with password pw, given on the tool's standard input,
    // before the server starts, so every test can sign in as her.
    void SetUp() override
    {
        ASSERT_EQ(server.cli({"user", "add", "anna", "--first", "Anna"}, "pw\n").status, 0);
        server.start();
        // Opens the temporary folder to every user, since the dante configuration below names
        // nobody as its unprivileged user and keeps its log and pid file in this folder.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    }

    std::unique_ptr<ProxyProcess> startDante(std::uint16_t port)
    {
        const auto conf = dir.path() / "danted.conf";
        std::ofstream(conf) << "logoutput: " << (dir.path() / "danted.log").string() << "\n"
                            << "internal: 127.0.0.1 port = " << port << "\n"
                            << "external: 127.0.0.1\n"
                            << "socksmethod: none\nclientmethod: none\n"
                            << "user.privileged: root\nuser.unprivileged: nobody\n"
                            << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                            << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n";
        return std::make_unique<ProxyProcess>(std::vector<std::string>{"/usr/sbin/danted", "-f", conf.string(), "-p",
                                                                       (dir.path() / "danted.pid").string()},
                                              port);
    }
    std::unique_ptr<ProxyProcess> startMicrosocks(std::uint16_t port)
    {
        return std::make_unique<ProxyProcess>(std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                                                       std::to_string(port), "-u", "proxyuser", "-P",
                                                                       "proxypass"},
                                              port);
    }
    std::unique_ptr<ProxyProcess> startPerl(std::uint16_t port)
    {
        // OSKEL_SOCKS4A_SERVER is the script's path; the port is its only argument.
        return std::make_unique<ProxyProcess>(
            std::vector<std::string>{"/usr/bin/perl", OSKEL_SOCKS4A_SERVER, std::to_string(port)}, port);
    }

    ServerProcess server;
    TempDir dir;
};

// Each case starts its own proxy on a fresh port and signs in a new client through it; both end
// with the loop body's scope, before the next case begins.
TEST_F(SocksTest, signs_in_through_every_kind_of_proxy)
{
    struct Case {
        const char* what;
        const char* program;
        ProxySettings::Version version;
        QString user;
        QString password;
        QString target; // the server as the client names it
    };
    const Case cases[] = {
        {"SOCKS 4, dante", "/usr/sbin/danted", ProxySettings::Version::Socks4, {}, {}, "127.0.0.1"},
        {"SOCKS 5 without authentication, dante",
         "/usr/sbin/danted",
         ProxySettings::Version::Socks5,
         {},
         {},
         "127.0.0.1"},
        {"SOCKS 5 with user name and password, microsocks", "/usr/bin/microsocks", ProxySettings::Version::Socks5,
         "proxyuser", "proxypass", "127.0.0.1"},
        {"SOCKS 4A, IO::Socket::Socks", "/usr/bin/perl", ProxySettings::Version::Socks4A, {}, {}, "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing proxy program fails the test but the loop goes on, so the other cases still
        // report their results.
        if (!std::filesystem::exists(c.program)) {
            ADD_FAILURE() << c.program << " is missing: scripts/setup.sh installs it";
            continue;
        }
        const std::uint16_t port = freePort(SOCK_STREAM);
        std::unique_ptr<ProxyProcess> proxy;
        // The program path picks the starter; any path other than the dante and microsocks ones
        // falls to the perl starter.
        if (std::string(c.program) == "/usr/sbin/danted")
            proxy = startDante(port);
        else if (std::string(c.program) == "/usr/bin/microsocks")
            proxy = startMicrosocks(port);
        else
            proxy = startPerl(port);
        // An ASSERT inside the loop ends the whole test, not only this case.
        ASSERT_TRUE(proxy->ready());

        ClientUnderTest client;
        client::SignInRequest r;
        r.userId = "anna";
        r.password = "pw";
        r.host = c.target;
        r.port = server.port();
        r.proxy = ProxySettings{"127.0.0.1", port, c.version, c.user, c.password};
        client->signIn(r);
        // On failure the text of the first box the client showed, if any, is printed with the
        // failure.
        ASSERT_TRUE(client.waitSignedIn()) << (client.boxes.empty() ? "" : client.boxes[0].text.toStdString());
        EXPECT_TRUE(client->state().UseProxy);
        // The connection carries everything after the sign-in too.
        EXPECT_TRUE(waitUntil([&] { return client->trees().localUser() != nullptr; }));
        // The local user's status arrives only after sign-in, over the same proxied connection.
        EXPECT_EQ(client->trees().localUser()->Status, "Online");
    }
}

// A client signed in through a proxy moves its files through the same proxy, in passive
// mode: up and down byte for byte, and nothing once the proxy is gone.
TEST_F(SocksTest, files_travel_through_the_proxy_of_the_sign_in)
{
    // The file transfers below reuse this sign-in's proxy settings, so the authenticated
    // microsocks proxy carries them.
    const std::uint16_t port = freePort(SOCK_STREAM);
    auto proxy = startMicrosocks(port);
    ASSERT_TRUE(proxy->ready());
    ClientUnderTest client;
    client::SignInRequest r;
    r.userId = "anna";
    r.password = "pw";
    r.host = "127.0.0.1";
    r.port = server.port();
    r.proxy = ProxySettings{"127.0.0.1", port, ProxySettings::Version::Socks5, "proxyuser", "proxypass"};
    client->signIn(r);
    ASSERT_TRUE(client.waitSignedIn());
    // A file transfer needs a server address that answered over UDP; through a proxy
    // chooseFileServer always picks passive mode for it.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& s : client->udp().serverIPs())
            if (s.Answered)
                return true;
        return false;
    }));

    // 900,000 bytes of varying content rather than a constant fill, so misplaced data shows in the
    // byte-for-byte comparison.
    QByteArray content(900'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 37 + (i >> 9));
    const QString source = QString::fromStdString((dir.path() / "up.bin").string());
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // anna sends the file to herself; afterwards RegFileName holds the name under which the file
    // service keeps it, which the download below asks for.
    client::Transfer up(client.core().services(), client::Transfer::Mode::Send);
    up.RecipientIDs = {"anna"};
    up.RecipientNames = {"Anna"};
    up.localPath = source;
    bool closed = false;
    QObject::connect(&up, &client::Transfer::closeRequested, [&closed] { closed = true; });
    up.ok();
    ASSERT_TRUE(waitUntil([&] { return closed; }, 20s));
    ASSERT_FALSE(client.boxes.empty());
    EXPECT_EQ(client.boxes.back().text, "File-transfer completed");

    // Builds an offer for the uploaded file by hand and receives it into target. Returns the text
    // of the newest box if one appeared within 20 seconds, or an empty string. The Transfer is
    // local to the lambda, so it is gone before the caller checks the file.
    const auto download = [&](const QString& target) {
        protocol::TFileSendRecord offer;
        offer.SenderName = "Anna";
        offer.FileName = "up.bin";
        offer.RegFileName = up.RegFileName.toStdString();
        client::Transfer down(client.core().services(), client::Transfer::Mode::Receive);
        down.openForReceive(offer);
        down.target = target;
        bool ended = false;
        QObject::connect(&down, &client::Transfer::closeRequested, [&ended] { ended = true; });
        // The box count taken before ok() lets the wait end on a new box even when the transfer
        // never requests its close.
        const auto boxes = client.boxes.size();
        down.ok();
        waitUntil([&] { return ended || client.boxes.size() > boxes; }, 20s);
        return client.boxes.size() > boxes ? client.boxes.back().text : QString();
    };
    const QString target = QString::fromStdString((dir.path() / "down.bin").string());
    EXPECT_EQ(download(target), "File-transfer completed");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == content);

    // Without the proxy the file service cannot be reached, though the server runs.
    proxy.reset();
    // After proxy.reset() has killed and reaped microsocks, the client still has its proxy
    // settings. This second download goes to a new path, so the first file cannot pass the check:
    // it must end with a box other than completion and leave no file.
    const QString again = QString::fromStdString((dir.path() / "again.bin").string());
    const QString box = download(again);
    EXPECT_FALSE(box.isEmpty());
    EXPECT_NE(box, "File-transfer completed");
    EXPECT_FALSE(QFileInfo::exists(again));
}

TEST_F(SocksTest, a_wrong_proxy_password_is_an_error_within_seconds)
{
    const std::uint16_t port = freePort(SOCK_STREAM);
    auto proxy = startMicrosocks(port);
    ASSERT_TRUE(proxy->ready());
    // The connect timeout is 15 seconds, three times the 5 allowed below, so the failure must come
    // from the proxy refusing the password, not from waiting out the timeout.
    ClientUnderTest client([](client::SessionOptions& o) { o.connectTimeoutMs = 15000; });
    bool failed = false;
    QObject::connect(&client.core(), &client::TdmMain::connectFailed, [&] { failed = true; });
    client::SignInRequest r;
    r.userId = "anna";
    r.password = "pw";
    r.host = "127.0.0.1";
    r.port = server.port();
    r.proxy = ProxySettings{"127.0.0.1", port, ProxySettings::Version::Socks5, "proxyuser", "wrong"};
    QElapsedTimer t;
    t.start();
    client->signIn(r);
    ASSERT_TRUE(waitUntil([&] { return failed; }, 5s));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(client->state().SignedIn);
    // Exactly one box when the failure is signalled, holding the general connection message; it
    // says nothing of the proxy or the password.
    ASSERT_EQ(client.boxes.size(), 1u);
    EXPECT_EQ(client.boxes[0].text,
              "The connection to the server cannot be established.\r\n\r\nPlease check your connection settings.");
}

} // namespace
} // namespace oskel::test
