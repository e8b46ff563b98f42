// oskel-flood-bench: a real OskelServer with its default flood limits and a directory of
// 2,001 users (a sender and 2,000 members), everything on loopback. Prints
//  - a broadcast from the sender (one chat per member, as the client sends it) to the
//    2,000 members signed in and reading, then to the same members signed out (stored):
//    the time from the first frame written until the last member got his, or until the
//    server had stored the last one;
//  - the round trip of a chat between two other signed-in members (A to B, B answers)
//    without a flood and while a member floods another who does not read for a while:
//    p50 / p99 / max, whether the slow reader kept his connection and got every message
//    in order, and the rate the flooder got through.
// A figure, not a test: it never fails on a number.
//   oskel-flood-bench [TEXT_CHARS] [FLOOD_MB]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include "BenchSupport.h"
#include "protocol/ConversationRecords.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"
#include "protocol/SessionRecords.h"
#include "protocol/StreamFramer.h"
#include "server/accounts/PasswordHasher.h"

using namespace oskel;
using namespace oskel::bench;
using protocol::Command;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMembers = 2000;
constexpr int kSources = 50;      // loopback source addresses 127.0.0.2 ...
constexpr int kSignInWindow = 40; // sign-ins outstanding at a time
constexpr int kFloodText = 16000; // characters per flood message
constexpr int kUnreadMs = 3000;   // the victim reads nothing for this long
constexpr int kPingGapMs = 10;    // between two round trips

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double msSince(std::int64_t startNs, std::int64_t endNs)
{
    return static_cast<double>(endNs - startNs) / 1e6;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One client connection: its socket and the framer of what it reads.
struct Conn {
    std::string id;
    int fd = -1;
    protocol::StreamFramer framer{protocol::ReaderSide::Client};
    int receiveBuffer = 0; // SO_RCVBUF before connecting; 0: the system's
    int chats = 0;         // "chat" messages read
    bool lost = false;

    // Reads what is there (or waits up to `waitMs` for it) and hands every message to
    // onFrame. False when the connection ended or the stream broke.
    bool read(int waitMs, const std::function<void(const protocol::Frame&)>& onFrame)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return true;
        static thread_local std::vector<std::uint8_t> buf(1 << 16);
        for (;;) {
            const auto n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                lost = true;
                return false;
            }
            if (n < 0)
                return true;
            if (!framer.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), onFrame)) {
                lost = true;
                return false;
            }
            if (static_cast<std::size_t>(n) < buf.size())
                return true;
        }
    }

    // Waits until `want` returns true for a message, up to `timeoutMs`.
    bool waitFor(const std::function<bool(const protocol::Frame&)>& want, int timeoutMs)
    {
        const auto end = nowNs() + std::int64_t{timeoutMs} * 1'000'000;
        bool got = false;
        while (!got && nowNs() < end)
            if (!read(5, [&](const protocol::Frame& f) { got = got || want(f); }))
                return false;
        return got;
    }
};

int connectFrom(std::uint16_t port, int source, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<std::uint32_t>(source % kSources));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Signs the connections in, `kSignInWindow` at a time, each from one of `kSources`
// addresses (the sign-in throttle counts attempts in flight per address).
bool signInAll(const std::vector<Conn*>& conns, std::uint16_t port)
{
    for (std::size_t first = 0; first < conns.size(); first += kSignInWindow) {
        const std::size_t last = std::min(conns.size(), first + kSignInWindow);
        for (std::size_t i = first; i < last; ++i) {
            Conn& c = *conns[i];
            c.fd = connectFrom(port, static_cast<int>(i), c.receiveBuffer);
            if (c.fd < 0) {
                std::fprintf(stderr, "oskel-flood-bench: %s cannot connect\n", c.id.c_str());
                return false;
            }
            protocol::TLoginRecord login;
            login.UserID = c.id;
            login.Password = protocol::encipherText("pw");
            login.NoDirectory = true;
            writeAll(c.fd, protocol::buildLogin(login));
        }
        for (std::size_t i = first; i < last; ++i) {
            Conn& c = *conns[i];
            if (!c.waitFor([](const protocol::Frame& f) { return f.command == Command::SucLog; }, 60000)) {
                std::fprintf(stderr, "oskel-flood-bench: %s did not sign in\n", c.id.c_str());
                return false;
            }
        }
    }
    return true;
}

// Reads the given connections on a thread of its own, counting chats, until stopped.
class Readers {
public:
    explicit Readers(std::vector<Conn*> conns) : conns_(std::move(conns))
    {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < conns_.size(); ++i) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, conns_[i]->fd, &ev);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Readers()
    {
        stop_ = true;
        thread_.join();
        ::close(epoll_);
    }
    long long chats() const { return chats_; }
    std::int64_t lastChatNs() const { return lastChatNs_; }
    int lost() const { return lost_; }

private:
    void run()
    {
        std::vector<epoll_event> events(256);
        while (!stop_) {
            const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
            for (int i = 0; i < n; ++i) {
                Conn& c = *conns_[events[static_cast<std::size_t>(i)].data.u64];
                if (c.lost)
                    continue;
                const bool open = c.read(0, [&](const protocol::Frame& f) {
                    if (f.command != Command::Chat)
                        return;
                    ++c.chats;
                    lastChatNs_ = nowNs();
                    ++chats_;
                });
                if (!open) {
                    ++lost_;
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
                }
            }
        }
    }

    std::vector<Conn*> conns_;
    int epoll_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> chats_{0};
    std::atomic<std::int64_t> lastChatNs_{0};
    std::atomic<int> lost_{0};
};

protocol::Bytes chatFrame(const std::string& from, const std::string& to, const std::string& text)
{
    protocol::TChatRecord r;
    r.SenderID = r.SenderName = from;
    r.ReceiverID = r.ReceiverName = to;
    r.FontColor = "clBlack";
    r.FontName = "Sans";
    r.FontSize = 10;
    return protocol::buildChat(r, text);
}

// A chat's text of `chars` characters, as people write them.
std::string realisticText(int chars)
{
    static const std::string words = "Hello all, the quarterly figures are on the shared drive under Finance/2026. "
                                     "Please read them before Thursday's meeting and send your questions to me; "
                                     "the room has moved to the third floor, next to the kitchen. Thanks! ";
    std::string text;
    while (static_cast<int>(text.size()) < chars)
        text += words;
    text.resize(static_cast<std::size_t>(chars));
    return text;
}

// Round trips of a chat from A to B and B's answer to A, one every kPingGapMs, until
// `done` says so. A round trip that does not come back within 5 s ends the series.
struct RoundTrip {
    std::int64_t startNs;
    std::int64_t ns;
};

std::vector<RoundTrip> roundTrips(Conn& a, Conn& b, const std::function<bool()>& done, bool* allBack)
{
    std::vector<RoundTrip> rtt;
    *allBack = true;
    const auto isChat = [](const protocol::Frame& f) { return f.command == Command::Chat; };
    for (int n = 0; !done(); ++n) {
        const std::string text = "Are you coming to lunch? " + std::to_string(n);
        const auto start = nowNs();
        writeAll(a.fd, chatFrame(a.id, b.id, text));
        if (!b.waitFor(isChat, 5000)) {
            *allBack = false;
            break;
        }
        writeAll(b.fd, chatFrame(b.id, a.id, "Yes, at noon. " + std::to_string(n)));
        if (!a.waitFor(isChat, 5000)) {
            *allBack = false;
            break;
        }
        rtt.push_back({start, nowNs() - start});
        std::this_thread::sleep_for(std::chrono::milliseconds(kPingGapMs));
    }
    return rtt;
}

struct Percentiles {
    double p50 = -1, p99 = -1, max = -1;
    std::size_t samples = 0;
};

// Of the round trips that started in [fromNs, toNs).
Percentiles percentiles(const std::vector<RoundTrip>& trips, std::int64_t fromNs = 0, std::int64_t toNs = INT64_MAX)
{
    std::vector<std::int64_t> ns;
    for (const RoundTrip& t : trips)
        if (t.startNs >= fromNs && t.startNs < toNs)
            ns.push_back(t.ns);
    Percentiles p;
    p.samples = ns.size();
    if (ns.empty())
        return p;
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) {
        return static_cast<double>(ns[std::min(ns.size() - 1, static_cast<std::size_t>(q * ns.size()))]) / 1e6;
    };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    p.max = static_cast<double>(ns.back()) / 1e6;
    return p;
}

long long storedRows(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (!q.exec("SELECT COUNT(*) FROM T_UNDELIVEMSG") || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    const int textChars = argc > 1 ? std::atoi(argv[1]) : 600;
    const double floodMb = argc > 2 ? std::atof(argv[2]) : 10.0;
    signal(SIGPIPE, SIG_IGN);
    std::printf("load average at the start: %s\n", loadAverage().c_str());
    std::fflush(stdout); // before the children inherit the buffer

    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string config = folder + "/config.ini";
    const std::uint16_t tcp = freePort(SOCK_STREAM);
    // The flood limits are the defaults: no key for them.
    std::ofstream(config) << "[Server Info]\ntcpServer=" << tcp << "\nftpServer=" << freePort(SOCK_STREAM)
                          << "\nudpServer=" << freePort(SOCK_DGRAM)
                          << "\nBindAddress=127.0.0.1\nEncryptMsg=0\nSignInTimeout=600\n";
    if (run({OSKEL_SERVER_BIN, "--config", config, "dept", "add", "D000"}) != 0) {
        std::fprintf(stderr, "oskel-flood-bench: OskelServer did not create the database\n");
        return 1;
    }
    // Every account has the same hash of "pw": the server verifies it once and then
    // answers the other sign-ins from memory, so setting up 2,001 sessions costs one
    // hash and not 2,001 (this benchmark is about floods, not sign-ins).
    const std::string hash = server::PasswordHasher().hash("pw");
    std::vector<std::string> ids{"s0000"};
    for (int i = 0; i < kMembers; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "m%04d", i);
        ids.emplace_back(id);
    }
    {
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "setup");
        d.setDatabaseName(QString::fromStdString(folder + "/oskel.db"));
        d.open();
        QSqlQuery q(d);
        d.transaction();
        q.prepare("INSERT INTO T_USER (UserLog, FirstName, LastName, PassWd, DeptID, Rights, Disable) "
                  "SELECT ?, ?, 'User', ?, (SELECT CAST(ID AS TEXT) FROM T_GROUP WHERE GroupName = 'D000'), "
                  "'11111111', 0");
        for (const auto& id : ids) {
            q.addBindValue(QString::fromStdString(id));
            q.addBindValue(QString::fromStdString("Name " + id));
            q.addBindValue(QString::fromStdString(hash));
            q.exec();
        }
        d.commit();
        d.close();
    }
    QSqlDatabase::removeDatabase("setup");

    const pid_t server = startHeadless(OSKEL_SERVER_BIN, config, folder);
    const auto finish = [&](int code) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return code;
    };
    for (int i = 0; i < 400; ++i) {
        const int fd = connectTo(tcp);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    std::vector<std::unique_ptr<Conn>> owned;
    std::vector<Conn*> all, members;
    for (const auto& id : ids) {
        owned.push_back(std::make_unique<Conn>());
        owned.back()->id = id;
        all.push_back(owned.back().get());
    }
    Conn& sender = *all[0];
    members.assign(all.begin() + 1, all.end());
    // The flood's victim: a small receive buffer, so that what he does not read waits in
    // the server.
    members[0]->receiveBuffer = 64 * 1024;
    const auto signInStart = nowNs();
    if (!signInAll(all, tcp))
        return finish(1);
    std::printf("directory: %zu users; %zu signed in (%d at a time from %d addresses) in %.0f ms; "
                "limits: the defaults (SessionBytesPerSecond 1,000,000)\n",
                ids.size(), all.size(), kSignInWindow, kSources, msSince(signInStart, nowNs()));

    const std::string text = realisticText(textChars);
    std::vector<protocol::Bytes> broadcast;
    std::size_t broadcastBytes = 0;
    for (const Conn* m : members) {
        broadcast.push_back(chatFrame(sender.id, m->id, text));
        broadcastBytes += broadcast.back().size();
    }
    // The bytes' burst of a session: at least one broadcast to the whole directory, a
    // chat of 1 KiB text per user.
    const double burst =
        std::max(1e6, static_cast<double>(ids.size() *
                                          protocol::buildChat(protocol::TChatRecord{}, std::string(1024, 'x')).size()));

    // 1a. The broadcast to members signed in and reading.
    {
        Readers readers(members);
        const auto start = nowNs();
        for (const auto& frame : broadcast)
            writeAll(sender.fd, frame);
        const auto written = nowNs();
        while (readers.chats() < kMembers && nowNs() - start < 30'000'000'000LL)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double lastMs = msSince(start, readers.lastChatNs());
        const bool everyone = readers.chats() == kMembers;
        int wrong = 0;
        for (const Conn* m : members)
            wrong += m->chats != 1;
        std::printf("broadcast to %d signed-in members (%d characters, %zu bytes in all): written in %.1f ms, "
                    "last received after %.1f ms (%lld of %d received, %d members without exactly one, %d "
                    "connections lost): %s 5 s\n",
                    kMembers, textChars, broadcastBytes, msSince(start, written), everyone ? lastMs : -1.0,
                    readers.chats(), kMembers, wrong, readers.lost(),
                    everyone && lastMs < 5000 ? "within" : "NOT within");
    }

    // 2. Round trips between A and B, without and during a flood from one member to
    // another who reads nothing for kUnreadMs.
    Conn& victim = *members[0];
    Conn& a = *members[1];
    Conn& b = *members[2];
    Conn& flooder = *members[3];
    {
        Readers idle(std::vector<Conn*>(members.begin() + 4, members.end()));
        bool back = true;
        // A pause first, so that the comparison leaves out what the server still does for
        // the sign-ins and the broadcast.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto quietEnd = nowNs() + 3'000'000'000LL;
        const auto quiet = roundTrips(
            a, b, [&] { return nowNs() >= quietEnd; }, &back);
        const Percentiles q = percentiles(quiet);
        std::printf("round trip A -> B -> A without a flood: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu round "
                    "trips%s)\n",
                    q.p50, q.p99, q.max, q.samples, back ? "" : ", one did not come back");

        const std::string floodText(kFloodText, 'f');
        const auto frameBytes = chatFrame(flooder.id, victim.id, floodText).size();
        const int messages = static_cast<int>(floodMb * 1e6 / static_cast<double>(frameBytes)) + 1;
        const double floodBytes = static_cast<double>(frameBytes) * messages;
        std::atomic<bool> victimDone{false};
        std::int64_t floodWrittenNs = 0, victimLastNs = 0;
        int victimGot = 0;
        bool inOrder = true;
        const auto floodStart = nowNs();
        std::thread flood([&] {
            for (int i = 0; i < messages; ++i) {
                std::string t = std::to_string(i) + ":";
                t += floodText.substr(t.size());
                writeAll(flooder.fd, chatFrame(flooder.id, victim.id, t));
            }
            floodWrittenNs = nowNs();
        });
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kUnreadMs));
            const auto giveUp = nowNs() + 60'000'000'000LL;
            while (victimGot < messages && nowNs() < giveUp) {
                const bool open = victim.read(20, [&](const protocol::Frame& f) {
                    if (f.command != Command::Chat)
                        return;
                    const std::string_view t = f.text1;
                    if (t.substr(0, t.find(':')) != std::to_string(victimGot))
                        inOrder = false;
                    ++victimGot;
                    victimLastNs = nowNs();
                });
                if (!open)
                    break;
            }
            victimDone = true;
        });
        const auto during = roundTrips(
            a, b, [&] { return victimDone.load(); }, &back);
        flood.join();
        reader.join();
        // Still connected: nothing more comes, and the server has not closed.
        victim.read(200, [](const protocol::Frame&) {});
        const Percentiles d = percentiles(during);
        std::printf("round trip A -> B -> A during the flood: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu round "
                    "trips%s): p99 %s 5 ms, max %s 5 ms\n",
                    d.p50, d.p99, d.max, d.samples, back ? "" : ", one did not come back",
                    d.samples > 0 && d.p99 < 5 ? "within" : "NOT within",
                    d.samples > 0 && d.max < 5 ? "within" : "NOT within");
        const auto readingFrom = floodStart + std::int64_t{kUnreadMs} * 1'000'000;
        const Percentiles unread = percentiles(during, 0, readingFrom);
        const Percentiles reading = percentiles(during, readingFrom);
        std::printf("  of which while the victim read nothing: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu); "
                    "while he caught up: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu)\n",
                    unread.p50, unread.p99, unread.max, unread.samples, reading.p50, reading.p99, reading.max,
                    reading.samples);
        const double seconds = static_cast<double>(victimLastNs - floodStart) / 1e9;
        std::printf("flood: %d chats of %zu bytes (%.1f MB) to a reader who read nothing for %d ms: he got %d, %s, "
                    "and %s his connection\n",
                    messages, frameBytes, floodBytes / 1e6, kUnreadMs, victimGot, inOrder ? "in order" : "NOT in order",
                    victim.lost ? "LOST" : "kept");
        std::printf("flooder: written in %.2f s, all delivered after %.2f s: %.2f MB/s overall, %.2f MB/s after "
                    "its burst of %.2f MB (limit 1.00 MB/s)\n",
                    static_cast<double>(floodWrittenNs - floodStart) / 1e9, seconds, floodBytes / 1e6 / seconds,
                    (floodBytes - burst) / 1e6 / seconds, burst / 1e6);
        if (idle.lost() > 0)
            std::printf("idle members whose connection was lost: %d\n", idle.lost());
    }

    // 1b. The same broadcast to the members signed out: stored.
    for (Conn* m : members) {
        ::close(m->fd);
        m->fd = -1;
    }
    int offline = 0;
    const auto settle = nowNs() + 20'000'000'000LL;
    while (offline < kMembers && nowNs() < settle)
        if (!sender.read(20, [&](const protocol::Frame& f) {
                offline += f.command == Command::Status && protocol::TStatusRecord::decode(f.body).Status == "Offline";
            }))
            break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the sender's bucket is full long since
    {
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "count");
        d.setDatabaseName(QString::fromStdString(folder + "/oskel.db"));
        d.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
        d.open();
        const long long before = storedRows(d);
        const auto start = nowNs();
        for (const auto& frame : broadcast)
            writeAll(sender.fd, frame);
        const auto written = nowNs();
        long long stored = 0;
        while (stored < kMembers && nowNs() - start < 30'000'000'000LL) {
            // The sender's connection is read meanwhile, as a client does.
            sender.read(25, [](const protocol::Frame&) {});
            stored = storedRows(d) - before;
        }
        const auto storedNs = nowNs();
        std::printf("broadcast to %d signed-out members (%d had gone offline): written in %.1f ms, %lld stored "
                    "after %.1f ms: %s 5 s\n",
                    kMembers, offline, msSince(start, written), stored, msSince(start, storedNs),
                    stored >= kMembers && msSince(start, storedNs) < 5000 ? "within" : "NOT within");
        d.close();
    }
    QSqlDatabase::removeDatabase("count");
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    return finish(0);
}
