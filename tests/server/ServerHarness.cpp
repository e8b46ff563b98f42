/*
 * Runs the server in-process on ports the kernel picks, inside a temporary directory, and gives
 * tests blocking socket clients. TestServer fills in settings, starts ServerCore with a
 * RecordingObserver, and opens an admin database connection on first use, for adding users and
 * counting stored messages. TestClient reads through fill(), which polls until a deadline, feeds
 * bytes to the framer and queues each whole frame in an inbox. next, nextOf, silent,
 * closedByServer and login all take from that one inbox, so frames that nextOf or login skip are
 * gone for later calls. Smaller helpers cover FTP reply lines, loopback UDP and free port numbers.
 */
#include "ServerHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <soci/soci.h>

#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"

namespace oskel::test {

std::string ftpReply(int fd, int timeoutMs)
{
    std::string line;
    char c = 0;
    // Reads one byte per recv so that no byte past the line is taken from the socket. Stops at 512
    // characters, and returns whatever it has on timeout or close. CR is dropped and LF ends the
    // line.
    while (line.size() < 512) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1 || ::recv(fd, &c, 1, 0) != 1)
            return line;
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
    }
    return line;
}

void ftpSend(int fd, const std::string& text)
{
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

bool closedByServer(int fd)
{
    char buf[4096];
    // Each read waits up to 5 s for data. It returns true once recv reports end of stream or an
    // error. It returns false on a quiet timeout, or when the server is still sending after 100
    // reads of up to 4096 bytes.
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
    return false;
}

LoopbackUdp::LoopbackUdp(const char* address)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    // The address has port 0, so the kernel picks the port and port() reads it back. bound_ only
    // records whether bind worked.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

LoopbackUdp::~LoopbackUdp()
{
    ::close(fd_);
}

std::uint16_t LoopbackUdp::port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void LoopbackUdp::sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::optional<std::vector<std::uint8_t>> LoopbackUdp::receive(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return std::nullopt;
    // A datagram longer than 2048 bytes is cut to this size by recv.
    std::vector<std::uint8_t> buf(2048);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0)
        return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

using namespace protocol;

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "oskel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the created path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Uses the error_code overload, so a failed removal cannot throw from the destructor.
    std::filesystem::remove_all(path_, ec);
}

void RecordingObserver::logLine(const std::string& line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

void RecordingObserver::userAdded(const server::ActiveUser& row)
{
    std::lock_guard lock(mutex_);
    rows_.push_back(row);
}

void RecordingObserver::userRemoved(std::uint64_t session)
{
    std::lock_guard lock(mutex_);
    // Drops every row with that session number. An unknown session leaves the rows unchanged.
    std::erase_if(rows_, [session](const server::ActiveUser& r) { return r.session == session; });
}

std::vector<std::string> RecordingObserver::lines() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so server threads can keep logging while a test looks
    // at it.
    return lines_;
}

std::vector<server::ActiveUser> RecordingObserver::rows() const
{
    std::lock_guard lock(mutex_);
    return rows_;
}

TestClient::TestClient(std::uint16_t port, const char* source)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // An optional source address lets a test connect from a chosen loopback address.
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            throw std::runtime_error(std::string("cannot bind to ") + source);
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to the test server");
    }
    // Turns off Nagle's algorithm so each small frame leaves at once and timings in tests stay
    // short.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestClient::~TestClient()
{
    ::close(fd_);
}

std::uint16_t TestClient::localPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

void TestClient::send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A failed send ends the loop quietly; the rest of the buffer is not sent.
        if (n <= 0)
            return; // closed by the server: the test sees it on reading
        done += static_cast<std::size_t>(n);
    }
}

bool TestClient::fill(std::chrono::steady_clock::time_point deadline)
{
    // Returns true as soon as the inbox holds a frame. Once the server closes, closed_ stays true
    // and later calls only drain what was already queued.
    while (inbox_.empty() && !closed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        // A poll that times out or is interrupted loops back, and the remaining time is worked out
        // again against the same deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::uint8_t buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            break;
        }
        // One recv may complete several frames or none. The framer keeps a partial frame until the
        // next feed.
        const bool ok =
            framer_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), [this](const Frame& f) {
                inbox_.push_back({f.command,
                                  {f.bytes.begin(), f.bytes.end()},
                                  {f.body.begin(), f.body.end()},
                                  std::string(f.text1),
                                  std::string(f.text2)});
            });
        if (!ok)
            throw std::runtime_error("the server sent an unreadable stream: " + framer_.error());
    }
    return !inbox_.empty();
}

std::optional<Received> TestClient::next(std::chrono::milliseconds timeout)
{
    if (!fill(std::chrono::steady_clock::now() + timeout))
        return std::nullopt;
    // Takes the oldest queued frame, so messages come out in the order the server sent them.
    Received r = std::move(inbox_.front());
    inbox_.pop_front();
    return r;
}

std::optional<Received> TestClient::nextOf(Command command, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Frames of other commands are thrown away while searching. The whole search shares one
    // deadline, not one per frame.
    while (fill(deadline)) {
        Received r = std::move(inbox_.front());
        inbox_.pop_front();
        if (r.command == command)
            return r;
    }
    return std::nullopt;
}

bool TestClient::silent(std::chrono::milliseconds quiet)
{
    // Returns false at once if a frame is already queued, even one that arrived before this call.
    return !fill(std::chrono::steady_clock::now() + quiet);
}

bool TestClient::closedByServer(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
        // Everything received while waiting is thrown away; only the close matters here.
        inbox_.clear();
        fill(deadline);
    }
    return closed_;
}

std::optional<Received> TestClient::login(const std::string& user, const std::string& password, bool noDirectory)
{
    TLoginRecord r;
    r.UserID = user;
    // The password is enciphered before it goes into the login record.
    r.Password = encipherText(password);
    r.NoDirectory = noDirectory;
    send(buildLogin(r));
    const auto deadline = std::chrono::steady_clock::now() + 5000ms;
    // Skips every frame until SucLog or FailLog arrives, waiting up to 5 s in total.
    while (fill(deadline)) {
        Received m = std::move(inbox_.front());
        inbox_.pop_front();
        if (m.command == Command::SucLog || m.command == Command::FailLog)
            return m;
    }
    return std::nullopt;
}

void TestClient::sendStatus(const std::string& user, const std::string& status)
{
    TStatusRecord r;
    r.UserID = user;
    r.Status = status;
    send(buildStatus(r));
}

void TestClient::sendChat(const std::string& from, const std::string& to, const std::string& text)
{
    TChatRecord r;
    r.SenderID = from;
    r.SenderName = from;
    r.ReceiverID = to;
    r.ReceiverName = to;
    r.FontName = "Sans";
    r.FontColor = "clBlack";
    r.SendTime = "2026-12-11 10:00:00";
    send(buildChat(r, text));
}

TestServer::TestServer(ServerOptions options)
{
    settings_.baseDir = dir_.path();
    // A port of 0 lets the kernel choose, so parallel test servers do not collide.
    settings_.tcpServer = 0;
    settings_.ftpServer = 0;
    settings_.udpServer = 0;
    settings_.BindAddress = "127.0.0.1";
    settings_.EncryptMsg = options.encryptMsg;
    settings_.SignInTimeout = options.signInTimeout;
    settings_.Organisation = options.organisation;
    if (options.database)
        settings_.database = *options.database;
    // No flood limits unless a test sets them: tests send as fast as they can.
    settings_.SessionBytesPerSecond = 0;
    settings_.SessionStatusPerSecond = 0;
    settings_.InvitesPerSecond = 0;
    // options.change runs last, so a test can override anything set above, the flood limits
    // included.
    if (options.change)
        options.change(settings_);
    core_ = std::make_unique<server::ServerCore>(settings_, observer_);
    const auto started = core_->start();
    if (!started.started)
        throw std::runtime_error("test server did not start: " + started.error);
}

TestServer::~TestServer()
{
    // admin_ uses adminDb_, so it is destroyed first. The server core is stopped only after both
    // are gone.
    admin_.reset();
    adminDb_.reset();
    core_.reset();
}

server::Database& TestServer::adminDb()
{
    if (!adminDb_)
        adminDb_ = server::Database::open(settings_);
    return *adminDb_;
}

server::DirectoryAdmin& TestServer::admin()
{
    if (!admin_) {
        // hasher_ is kept as a member because admin_ holds a reference to it.
        hasher_ = std::make_unique<server::PasswordHasher>();
        admin_ = std::make_unique<server::DirectoryAdmin>(adminDb(), *hasher_);
    }
    return *admin_;
}

void TestServer::addUser(const std::string& id, const std::string& password, const std::string& dept,
                         const std::string& first)
{
    // A department is created the first time a user names it.
    if (!dept.empty() && !admin().directory()->findDepartment(dept))
        admin().addDepartment(dept);
    server::DirectoryAdmin::NewUser u;
    u.userId = id;
    u.firstName = first.empty() ? "First " + id : first;
    u.lastName = "Last";
    u.department = dept;
    u.password = password;
    admin().addUser(u);
}

long long TestServer::storedCount()
{
    long long n = 0;
    adminDb().sql() << "SELECT COUNT(*) FROM T_UNDELIVEMSG", soci::into(n);
    return n;
}

bool TestServer::waitForStored(long long count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Needs an exact match, so a count that goes past the target does not count as success.
        // After the deadline it checks one last time.
        if (storedCount() == count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return storedCount() == count;
}

void TestServer::restart(const std::function<void(server::ServerSettings&)>& change)
{
    // Keeps the TCP and UDP ports, so clients and tests can still use server.port() after the
    // restart. Other settings come from change.
    const std::uint16_t tcp = core_->tcpPort();
    const std::uint16_t udp = core_->udpPort();
    core_->stop();
    change(settings_);
    settings_.tcpServer = tcp;
    settings_.udpServer = udp;
    core_->setSettings(settings_);
    const auto started = core_->start();
    if (!started.started)
        throw std::runtime_error("test server did not start again: " + started.error);
}

std::uint16_t freePort(int type)
{
    // Binds port 0 on loopback and reads back the number the kernel picked. The socket is closed
    // again before returning.
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace oskel::test
