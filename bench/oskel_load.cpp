// oskel-load: drives thousands of protocol clients from one process, on one epoll loop,
// against an OskelServer that is already running on a loopback address. Each scenario
// prints a small table and one JSON line on stdout; progress and problems go to stderr.
//
//   oskel-load --port P [options] signin N        sign N users in, report, leave
//   oskel-load --port P [options] hold N          sign in, stay, server memory and idle CPU
//   oskel-load --port P [options] storm N         signed in, then all re-sign-in at once
//   oskel-load --port P [options] relay N P RATE  P pairs chat at RATE messages/s ("max":
//                                                 as fast as the loop can write)
//
// Users are "u00001" and up (--first moves the start), all with one password. Every
// client socket binds to one of --sources addresses from 127.0.0.2 on, so the ephemeral
// ports of one address never run out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ConversationRecords.h"
#include "protocol/Datagram.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"
#include "protocol/SessionRecords.h"
#include "protocol/StreamFramer.h"
#include "protocol/TimeStamp.h"

namespace {

using namespace oskel::protocol;
using Clock = std::chrono::steady_clock;

// Reads steady_clock in nanoseconds. The values serve as durations and also, through armTimer, as
// absolute deadlines of the CLOCK_MONOTONIC timerfd, so both sides must read the same clock.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Turns a nanosecond span into seconds for the tables and the JSON; for example, 1'500'000'000
// gives 1.5.
double seconds(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

// Filled once by parse() and then read only. Generator keeps a reference to this object rather
// than a copy, so it has to outlive every Generator built from it; main's local does.
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    // 0 means no server process was named; the /proc readers then return -1, which the tables
    // print as "n/a" and the JSON as null.
    int serverPid = 0;
    std::string password = "loadpw";
    // Client k signs in as "u" plus firstUser + k in five digits, so --first 101 makes client 0
    // "u00101".
    int firstUser = 1;
    int window = 256;           // sign-ins outstanding at a time
    int sources = 64;           // source addresses 127.0.0.2 ...
    double timeout = 300;       // per phase, seconds
    double idleSeconds = 5;     // hold: server CPU measured over this
    double relaySeconds = 15;   // relay: measured window after the warm-up
    double warmup = 1;          // relay: seconds not measured
    double maxSeconds = 5;      // relay max: sending window
    int batch = 8;              // relay max: messages per write
    int inflight = 0;           // relay max: messages on their way per route; 0 = unbounded
    bool withDirectory = false; // sign in with the directory flag 0 (the reply carries the directory)
    int udpPort = 0;            // rendezvous: the server's UDP port
    std::string database;       // offline: the server's SQLite file, to count the stored rows
    int repeats = 5;            // fanout: status changes measured
    // The first argument that does not start with "--" becomes the scenario; every later one goes
    // to args, and main checks how many each scenario takes.
    std::string scenario;
    std::vector<std::string> args;
};

// Prints the problem and the synopsis to stderr and ends the process with status 2. Being
// [[noreturn]] lets callers such as parseCount and main fall off their value paths after calling
// it.
[[noreturn]] void usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "oskel-load: %s\n"
                 "usage: oskel-load --port P [--host A] [--server-pid PID] [--password PW] [--first K]\n"
                 "                  [--window W] [--sources S] [--timeout SEC] [--idle SEC] [--seconds SEC]\n"
                 "                  [--warmup SEC] [--max-seconds SEC] [--batch B] [--inflight K]\n"
                 "                  [--with-directory] [--udp-port U] [--db FILE] [--repeats R]\n"
                 "                  signin N | hold N | storm N | relay N PAIRS RATE|max | fanout N\n"
                 "                  | offline N M | rendezvous COUNT\n",
                 problem.c_str());
    std::exit(2);
}

// ---- figures of the server process ----

long procRssKiB(int pid)
{
    // A missing or zero pid gives -1, the "not measured" marker that val() and Json turn into
    // "n/a" and null.
    if (pid <= 0)
        return -1;
    // The line reads like "VmRSS:   123456 kB". strtol skips the blanks after the 6-character
    // prefix and stops at " kB", so the result is in KiB.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    // No VmRSS line, for example because the process is gone and the file could not be opened,
    // also gives -1.
    return -1;
}

// utime + stime in clock ticks, all threads.
long long procCpuTicks(int pid)
{
    if (pid <= 0)
        return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // Reads the whole stat line at once, because the fields can only be split once the end of the
    // name is found.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself hold spaces or ')'. Only the last ')'
    // surely ends it, and close + 2 skips the ") " before the state field.
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        // Field 14 is utime and field 15 is stime, both in clock ticks and summed over all
        // threads; the loop stops after 15, so later fields are never read.
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    // Still in ticks; cpuPercent divides by sysconf(_SC_CLK_TCK) to get seconds.
    return utime + stime;
}

// Share of one core the server used between two readings.
double cpuPercent(long long ticks0, long long ticks1, double wallSeconds)
{
    // Any failed reading, or an empty interval, gives -1 rather than a misleading figure.
    if (ticks0 < 0 || ticks1 < 0 || wallSeconds <= 0)
        return -1;
    // For example, 50 ticks over 5 s at 100 ticks/s gives 100 * 50 / 100 / 5 = 10 %. With several
    // busy threads the result can pass 100.
    return 100.0 * static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wallSeconds;
}

// This process's own CPU time, for telling a busy generator from a busy server.
double selfCpuSeconds()
{
    // RUSAGE_SELF sums user and system time over every thread of this process, so the load
    // generator's own cost can be set beside the server's.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- output ----

double percentileMs(const std::vector<std::int64_t>& sorted, double q)
{
    // No samples gives -1, shown as "n/a".
    if (sorted.empty())
        return -1;
    // Takes the sample at floor(q * size) of the sorted list. With 1000 samples, q 0.5 gives index
    // 500, 0.99 gives 990 and 0.999 gives 999. q 1.0, or a single sample, would index one past the
    // end, so the clamp takes the last element.
    auto i = static_cast<std::size_t>(q * static_cast<double>(sorted.size()));
    i = std::min(i, sorted.size() - 1);
    // Samples are in nanoseconds; the result is in milliseconds.
    return static_cast<double>(sorted[i]) / 1e6;
}

// One table line: the label is left-aligned in 36 columns. An empty label makes the line read as a
// continuation of the row above.
void row(const char* name, const std::string& value)
{
    std::printf("  %-36s %s\n", name, value.c_str());
}

// The format attribute lets the compiler check each call's arguments against its format string, as
// for printf.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...)
{
    // The formatted text is limited to 511 characters plus the terminator; vsnprintf cuts anything
    // longer.
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// A figure for the tables; below zero means "not measured".
std::string val(double v, int decimals)
{
    // For example, val(12.345, 1) gives "12.3" and val(-1, 1) gives "n/a"; every "not measured"
    // figure in this file is negative.
    return v < 0 ? "n/a" : fmt("%.*f", decimals, v);
}

// A JSON object built field by field; numbers below zero mean "not measured" and are
// written as null.
class Json {
public:
    // Puts quotes around the value exactly as given; every caller passes a scenario name or
    // another fixed word.
    Json& text(const char* key, const std::string& v)
    {
        add(key, "\"" + v + "\"");
        return *this;
    }
    // Negative counts become null, so a -1 RSS or settled flag reads as absent rather than as a
    // number.
    Json& integer(const char* key, long long v)
    {
        add(key, v < 0 ? "null" : std::to_string(v));
        return *this;
    }
    // Writes the value with `decimals` places, or null when it is negative; for example,
    // number("x", 2.5, 0) writes 2 or 3 as printf rounds.
    Json& number(const char* key, double v, int decimals = 3)
    {
        add(key, v < 0 ? "null" : fmt("%.*f", decimals, v));
        return *this;
    }
    // One object per line on stdout, so the line can be picked out from the table text around it.
    void print() const { std::printf("{%s}\n", body_.c_str()); }

private:
    // Puts a comma before every field but the first and adds nothing else: duplicate keys stay
    // duplicated, in call order.
    void add(const char* key, const std::string& value)
    {
        if (!body_.empty())
            body_ += ",";
        body_ += "\"" + std::string(key) + "\":" + value;
    }
    std::string body_;
};

// Protocol fields are fixed-width and padded with NUL. strnlen stops at the first NUL or at the
// field's end, so a field filled to the brim still yields all its bytes without reading past the
// span.
std::string cString(std::span<const std::uint8_t> bytes)
{
    const auto* p = reinterpret_cast<const char*>(bytes.data());
    return std::string(p, strnlen(p, bytes.size()));
}

// ---- clients ----

enum class ClientState { Idle, Connecting, SigningIn, SignedIn };

// One simulated user, held in Generator's vector at `index`. The index also forms the low 32 bits
// of the epoll tag of its socket.
struct Client {
    int index = 0;
    std::string id;
    // -1 whenever no connection is open; closeFd and every path that drops the socket set it back.
    int fd = -1;
    std::uint32_t generation = 0; // tells events of an earlier connection apart
    ClientState state = ClientState::Idle;
    // Reassembles whole messages from the byte stream. startConnect replaces it for every new
    // connection, so half a frame from an old socket never joins the new one.
    StreamFramer framer{ReaderSide::Client};
    std::vector<std::uint8_t> out; // bytes the socket did not take yet
    // The part of `out` already written. out.size() == outPos means nothing is waiting, and send()
    // then writes directly to the socket.
    std::size_t outPos = 0;
    // Mirrors whether EPOLLOUT is in this socket's epoll mask, so watchOut() only calls epoll_ctl
    // when the mask really changes.
    bool watchingOut = false;
    bool refused = false; // faillog: the password is wrong, no retry
    // Connect attempts for the current queued sign-in. queueSignIn resets it, and retryLater gives
    // up at kMaxAttempts.
    int attempts = 0;
    // Set at the first attempt and kept through retries, so a sign-in's time includes its failed
    // attempts and their back-off.
    std::int64_t signInStartNs = 0;
};

// The clients and their event loop. Connections go through a window of at most
// `window` sign-ins outstanding, so the server's accept queue is never overrun; a
// connection that fails before its sign-in is tried again a few times.
class Generator {
public:
    // Five connects at most. The waits between them grow as 200 ms times the attempts so far: 200,
    // 400, 600 and 800 ms.
    static constexpr int kMaxAttempts = 5;
    // All ones, so it can never equal a client tag: a client tag's low half is an index below the
    // client count, which never reaches 0xffffffff.
    static constexpr std::uint64_t kTimerTag = ~std::uint64_t{0};

    // Names the clients, creates the epoll set and the timer (and exits on failure), parses the
    // server address, and prepares the one login record that every connect copies.
    Generator(const Options& options, int count) : options_(options), clients_(static_cast<std::size_t>(count))
    {
        // Holds "u" plus at least five digits; for example, firstUser 1 and i 41 give "u00042",
        // and numbers above 99999 simply take more digits.
        char id[32];
        for (int i = 0; i < count; ++i) {
            clients_[i].index = i;
            std::snprintf(id, sizeof id, "u%05d", options.firstUser + i);
            clients_[i].id = id;
        }
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (epoll_ < 0 || timer_ < 0) {
            std::perror("oskel-load: epoll/timerfd");
            std::exit(1);
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kTimerTag;
        // The timer stays registered for the generator's whole life; only armTimer changes when it
        // fires.
        epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);

        server_.sin_family = AF_INET;
        server_.sin_port = htons(static_cast<std::uint16_t>(options.port));
        // Only dotted IPv4 text is taken; host names are rejected here, and usage() exits.
        if (inet_pton(AF_INET, options.host.c_str(), &server_.sin_addr) != 1)
            usage("--host must be an IPv4 address");

        TLoginRecord login;
        // Enciphered once, since every user shares the password; connected() only fills in UserID
        // per client.
        login.Password = encipherText(options.password);
        login.NoDirectory = !options.withDirectory;
        loginTemplate_ = login;
    }

    ~Generator()
    {
        // Closing a descriptor also removes it from the epoll set, so only the sockets, the timer
        // and the epoll set itself need closing.
        for (auto& c : clients_)
            if (c.fd >= 0)
                ::close(c.fd);
        ::close(timer_);
        ::close(epoll_);
    }

    int size() const { return static_cast<int>(clients_.size()); }
    Client& client(int i) { return clients_[static_cast<std::size_t>(i)]; }

    // Called for every message after the generator's own handling of sign-in replies.
    std::function<void(Client&, const Frame&)> onFrame;
    // Called once a client's "suclog" arrived (its frame still in view).
    std::function<void(Client&, const Frame&)> onSignedIn;
    // Called when the timer armed with armTimer() fires.
    std::function<void()> onTimer;

    struct Counters {
        long long signedIn = 0;      // sign-ins completed
        long long refused = 0;       // faillog
        long long kikouts = 0;       // kikout received
        long long lostSignedIn = 0;  // a signed-in connection closed by the server or an error
        long long lostSigningIn = 0; // a connection lost before its sign-in finished
        long long connectErrors = 0;
        long long retries = 0;
        long long gaveUp = 0;
        long long protocolErrors = 0;
    } counters;
    std::vector<std::int64_t> signInNs; // per sign-in: first connect to "suclog"
    // Holds the first note() text, so the report can show one concrete cause even after later
    // notes are no longer printed.
    std::string firstProblem;

    // Connections in Connecting or SigningIn; this is the count the window limits.
    int outstanding() const { return outstanding_; }
    // Nothing is in flight, nothing is waiting in the queue and nothing is waiting for a retry.
    // Signed-in and given-up clients do not count.
    bool idle() const { return outstanding_ == 0 && pending_.empty() && retry_.empty(); }

    // Only queues the client; the connect happens in the next pumpSignIns. The reset gives the
    // sign-in a fresh attempt budget and a fresh start time.
    void queueSignIn(int index)
    {
        Client& c = client(index);
        c.attempts = 0;
        c.refused = false;
        c.signInStartNs = 0;
        pending_.push_back(index);
    }

    // Closes the connection deliberately; nothing is counted.
    void hangUp(Client& c)
    {
        // Only these two states hold a window slot. A SignedIn client already gave its slot back
        // in handle(), and an Idle client never had one.
        if (c.state == ClientState::Connecting || c.state == ClientState::SigningIn)
            --outstanding_;
        closeFd(c);
    }

    void send(Client& c, std::span<const std::uint8_t> bytes)
    {
        // Without a connection the bytes are dropped, not kept for a later one.
        if (c.fd < 0 || bytes.empty())
            return;
        // With nothing queued, the bytes are first written straight to the socket, which is the
        // common case and needs no epoll change.
        if (c.out.size() == c.outPos) {
            c.out.clear();
            c.outPos = 0;
            // MSG_NOSIGNAL keeps a peer reset from raising SIGPIPE, and MSG_DONTWAIT keeps the
            // loop from blocking on a full socket buffer.
            const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == static_cast<ssize_t>(bytes.size()))
                return;
            // A hard error drops the connection through lost(), which retries it if it was still
            // signing in.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                lost(c, std::string("send: ") + std::strerror(errno));
                return;
            }
            // For a partial write, the rest is kept. For example, 1000 bytes with 600 taken leave
            // the last 400 in `out`, with outPos at 0.
            const std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
            c.out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
        } else {
            // Something is already waiting, so these bytes go behind it; writing them now would
            // reorder the stream.
            c.out.insert(c.out.end(), bytes.begin(), bytes.end());
        }
        // Lets flush() write the rest once the socket drains.
        watchOut(c, true);
    }

    // The relay's open loop and the offline burst check this, so they never stack a new batch
    // behind unsent bytes.
    bool hasPendingOutput(const Client& c) const { return c.out.size() > c.outPos; }

    // Sets an absolute CLOCK_MONOTONIC expiry in nowNs() terms. A later call replaces the earlier
    // one, and a time already past fires at once.
    void armTimer(std::int64_t atNs)
    {
        itimerspec spec{};
        // An it_value of zero would disarm the timerfd instead of firing it, so the clamp keeps
        // even a zero request to at least 1 ns.
        atNs = std::max<std::int64_t>(atNs, 1);
        spec.it_value.tv_sec = atNs / 1000000000;
        spec.it_value.tv_nsec = atNs % 1000000000;
        timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    // One pass of the loop: waits up to timeoutMs for events, handles them, and starts
    // queued sign-ins that fit the window.
    void poll(int timeoutMs)
    {
        // Starts retries that fell due and queued sign-ins before sleeping, so they do not wait a
        // whole timeout.
        pumpSignIns();
        const int n = epoll_wait(epoll_, events_, kEvents, timeoutMs);
        // An interrupted wait gives n < 0, which skips the event loop below and counts as a pass
        // with no events.
        if (n < 0 && errno != EINTR) {
            std::perror("oskel-load: epoll_wait");
            std::exit(1);
        }
        bool timerFired = false;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events_[i].data.u64;
            if (tag == kTimerTag) {
                std::uint64_t expirations = 0;
                // The timer is level-triggered in epoll: it keeps reporting until its expiration
                // count is read. The non-blocking read loop empties it.
                while (::read(timer_, &expirations, sizeof expirations) > 0) {
                }
                timerFired = true;
                continue;
            }
            // The tag is (generation << 32) | index, as set in startConnect and watchOut.
            Client& c = client(static_cast<int>(tag & 0xffffffffu));
            const auto generation = static_cast<std::uint32_t>(tag >> 32);
            if (c.fd < 0 || c.generation != generation)
                continue; // an event of a connection closed meanwhile
            const std::uint32_t ev = events_[i].events;
            // While connecting, writable or error means the connect finished either way;
            // connected() reads the result from SO_ERROR.
            if (c.state == ClientState::Connecting) {
                if (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP))
                    connected(c);
                continue;
            }
            if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR))
                readFrom(c);
            // readFrom may have dropped this connection (EOF, a framing error or a faillog), so it
            // is checked again before writing to the socket.
            if (c.fd >= 0 && c.generation == generation && (ev & EPOLLOUT))
                flush(c);
        }
        // Runs once per pass, after all socket events, however many expirations were read; the
        // callback itself catches up on everything due.
        if (timerFired && onTimer)
            onTimer();
        // Sign-ins that finished in this pass freed window slots; refilling them now saves a whole
        // wait.
        pumpSignIns();
    }

    // Runs the loop until done() holds or the deadline passes; returns done().
    bool runUntil(const std::function<bool()>& done, std::int64_t deadlineNs)
    {
        // The progress callback, if set, runs at most once every 5 s, so long phases show on
        // stderr.
        auto lastReport = nowNs();
        while (!done()) {
            const auto now = nowNs();
            // done() is tested before the deadline, so work that finishes right at the deadline
            // still counts as done.
            if (now >= deadlineNs)
                return false;
            if (now - lastReport >= 5'000'000'000LL && progress) {
                progress();
                lastReport = now;
            }
            // Waits at most 100 ms, and no longer than the time left, rounded up by 1 ms so a
            // fraction does not become a busy 0; for example, 37.4 ms left gives a 38 ms wait.
            poll(static_cast<int>(std::min<std::int64_t>(100, (deadlineNs - now) / 1'000'000 + 1)));
        }
        return true;
    }

    // Keeps reading for `forNs`.
    void runFor(std::int64_t forNs)
    {
        const auto end = nowNs() + forNs;
        runUntil([] { return false; }, end);
    }

    std::function<void()> progress;

    // Sign-ins queued with queueSignIn() all came to an end (signed in, refused or
    // given up).
    bool signInsSettled() const { return idle(); }

private:
    // Events beyond 1024 in one wait stay pending and come in the next pass.
    static constexpr int kEvents = 1024;

    void pumpSignIns()
    {
        const auto now = nowNs();
        // Only the front entry is checked, so entries behind it wait until the front one is due,
        // even if their own time has come.
        while (!retry_.empty() && retry_.front().second <= now) {
            pending_.push_back(retry_.front().first);
            retry_.pop_front();
        }
        // Fills free window slots from the queue in FIFO order.
        while (outstanding_ < options_.window && !pending_.empty()) {
            Client& c = client(pending_.front());
            pending_.pop_front();
            if (!startConnect(c))
                break; // out of descriptors or addresses: it went to the retry queue
        }
    }

    bool startConnect(Client& c)
    {
        // Drops any leftover socket first, so a client never holds two connections.
        closeFd(c);
        c.framer = StreamFramer(ReaderSide::Client);
        c.out.clear();
        c.outPos = 0;
        // Kept from the first attempt, so retries do not restart the clock.
        if (c.signInStartNs == 0)
            c.signInStartNs = nowNs();
        ++c.attempts;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            // The failure sends the client to the retry queue. Returning false stops this pass's
            // connects, since the next socket would likely fail the same way.
            connectFailed(c, std::string("socket: ") + std::strerror(errno));
            return false;
        }
        const int one = 1;
        // With IP_BIND_ADDRESS_NO_PORT, bind() fixes only the source address and the port is
        // chosen at connect() for the full address pair. This keeps explicit binds from using up
        // ports on their own.
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        // Small protocol messages go out at once instead of waiting under Nagle's algorithm, which
        // would inflate the latency figures.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (options_.sources > 0) {
            sockaddr_in src{};
            src.sin_family = AF_INET;
            src.sin_addr.s_addr = htonl(0x7f000002u + static_cast<std::uint32_t>(c.index % options_.sources));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0) {
                const std::string e = std::string("bind: ") + std::strerror(errno);
                ::close(fd);
                connectFailed(c, e);
                return false;
            }
        }
        // A non-blocking connect normally returns EINPROGRESS; its completion shows as EPOLLOUT,
        // and connected() handles it.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0 && errno != EINPROGRESS) {
            const std::string e = std::string("connect: ") + std::strerror(errno);
            ::close(fd);
            connectFailed(c, e);
            return false;
        }
        c.fd = fd;
        // The new generation goes into the tag registered next, so events still queued for the
        // previous socket of this client are ignored.
        ++c.generation;
        c.state = ClientState::Connecting;
        // Matches the EPOLLOUT in the mask registered just below.
        c.watchingOut = true;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u64 = (static_cast<std::uint64_t>(c.generation) << 32) | static_cast<std::uint32_t>(c.index);
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        // The slot is held until suclog, faillog or a loss.
        ++outstanding_;
        return true;
    }

    // The client is already Idle with no descriptor and never took a window slot, so only the
    // counters and the retry queue change.
    void connectFailed(Client& c, const std::string& why)
    {
        ++counters.connectErrors;
        note(c, why);
        retryLater(c);
    }

    void retryLater(Client& c)
    {
        // A client that gives up stays Idle and out of every queue, so it no longer keeps the
        // generator from being idle.
        if (c.attempts >= kMaxAttempts) {
            ++counters.gaveUp;
            note(c, "gave up after " + std::to_string(c.attempts) + " attempts");
            return;
        }
        ++counters.retries;
        // The back-off grows linearly with attempts: after the first attempt 200 ms, after the
        // fourth 800 ms.
        retry_.emplace_back(c.index, nowNs() + 200'000'000LL * c.attempts);
    }

    void connected(Client& c)
    {
        int err = 0;
        socklen_t len = sizeof err;
        // For a non-blocking connect, SO_ERROR holds its outcome; 0 means the connection stands.
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            // Still Connecting, so lost() frees the slot and schedules a retry.
            lost(c, std::string("connect: ") + std::strerror(err));
            return;
        }
        // The client keeps its window slot until suclog or faillog arrives.
        c.state = ClientState::SigningIn;
        // EPOLLOUT would fire on every pass while the socket is writable; send() turns it back on
        // only when bytes remain.
        watchOut(c, false);
        TLoginRecord login = loginTemplate_;
        login.UserID = c.id;
        send(c, buildLogin(login));
    }

    // Changes the mask with the same tag, so the generation check in poll() still matches.
    void watchOut(Client& c, bool on)
    {
        if (c.fd < 0 || c.watchingOut == on)
            return;
        c.watchingOut = on;
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.u64 = (static_cast<std::uint64_t>(c.generation) << 32) | static_cast<std::uint32_t>(c.index);
        epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    }

    void flush(Client& c)
    {
        while (c.fd >= 0 && c.outPos < c.out.size()) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
            // Keeps writing while the socket takes bytes.
            if (n > 0) {
                c.outPos += static_cast<std::size_t>(n);
                continue;
            }
            // The socket is full again; EPOLLOUT stays on and the next writable event resumes.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0 && errno == EINTR)
                continue;
            // Anything else ends the connection.
            lost(c, std::string("send: ") + std::strerror(errno));
            return;
        }
        // lost() already reset the client, so there is nothing left to clear.
        if (c.fd < 0)
            return;
        // Everything went out: the buffer restarts empty and EPOLLOUT is turned off.
        c.out.clear();
        c.outPos = 0;
        watchOut(c, false);
    }

    void readFrom(Client& c)
    {
        // Handlers can close the connection in mid-read (for example on a faillog), so the loop
        // goes on only while the client still holds this same descriptor.
        const int fd = c.fd;
        // At most 8 reads of 256 KiB per event, so one busy client cannot starve the others; epoll
        // is level-triggered and reports the rest in the next pass.
        for (int round = 0; round < 8 && c.fd == fd; ++round) {
            const ssize_t n = ::recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            // A zero-byte read is the server's close.
            if (n == 0) {
                lost(c, "closed by the server");
                return;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    lost(c, std::string("recv: ") + std::strerror(errno));
                return;
            }
            // feed() calls the lambda once per complete frame; bytes of an unfinished frame wait
            // in the framer for the next read.
            const bool ok = c.framer.feed(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)),
                                          [this, &c, fd](const Frame& f) {
                                              // After a handler hangs up, the rest of the frames
                                              // in this buffer belong to a closed connection and
                                              // are skipped.
                                              if (c.fd == fd)
                                                  handle(c, f);
                                          });
            // A framing error leaves the stream unreadable, so the connection is dropped and
            // retried like any loss.
            if (!ok && c.fd == fd) {
                ++counters.protocolErrors;
                lost(c, "stream: " + c.framer.error());
                return;
            }
            // A short read means the socket is probably empty, so the loop stops without another
            // recv.
            if (static_cast<std::size_t>(n) < buffer_.size())
                return;
        }
    }

    void handle(Client& c, const Frame& f)
    {
        switch (f.command) {
        case Command::SucLog:
            // A second suclog, or one after a hang-up, changes nothing; each sign-in is counted
            // once.
            if (c.state != ClientState::SigningIn)
                return;
            c.state = ClientState::SignedIn;
            // Frees the window slot, so the next queued sign-in can start in this same pass.
            --outstanding_;
            ++counters.signedIn;
            // Measured from the first connect attempt, retries included.
            signInNs.push_back(nowNs() - c.signInStartNs);
            if (onSignedIn)
                onSignedIn(c, f);
            return;
        // A refusal is final: hangUp frees the slot and the client is not retried, since the same
        // password would fail again.
        case Command::FailLog:
            ++counters.refused;
            note(c, "faillog: " + cString(f.body));
            c.refused = true;
            hangUp(c);
            return;
        // Only counted and logged; the connection stays open unless the server closes it, which
        // then reaches lost().
        case Command::KikOut:
            ++counters.kikouts;
            if (!c.refused)
                note(c, "kikout: " + cString(f.body));
            return;
        default:
            if (onFrame)
                onFrame(c, f);
        }
    }

    // The connection ended without us asking for it.
    void lost(Client& c, const std::string& why)
    {
        // Read before closeFd, which resets the state to Idle.
        const ClientState was = c.state;
        closeFd(c);
        note(c, why);
        if (was == ClientState::SignedIn) {
            ++counters.lostSignedIn;
            return;
        }
        --outstanding_;
        ++counters.lostSigningIn;
        retryLater(c);
    }

    // Resets everything tied to the socket. generation is left as it is, so stale events are
    // filtered by fd < 0 until the next startConnect bumps it.
    void closeFd(Client& c)
    {
        if (c.fd >= 0)
            ::close(c.fd); // also leaves the epoll set
        c.fd = -1;
        c.state = ClientState::Idle;
        c.watchingOut = false;
        c.out.clear();
        c.outPos = 0;
    }

    // The first 10 problems are printed, the 11th prints a one-time notice, and all later ones are
    // only counted through notes_.
    void note(const Client& c, const std::string& what)
    {
        if (firstProblem.empty())
            firstProblem = c.id + ": " + what;
        if (notes_ < 10)
            std::fprintf(stderr, "oskel-load: %s: %s\n", c.id.c_str(), what.c_str());
        else if (notes_ == 10)
            std::fprintf(stderr, "oskel-load: further problems are only counted\n");
        ++notes_;
    }

    // A reference, not a copy: the Options passed in must stay alive as long as the generator.
    const Options& options_;
    std::vector<Client> clients_;
    int epoll_ = -1;
    int timer_ = -1;
    sockaddr_in server_{};
    TLoginRecord loginTemplate_;
    // Rises in startConnect and falls on suclog, on hangUp while connecting or signing in, and in
    // lost() for any state but SignedIn.
    int outstanding_ = 0;
    std::deque<int> pending_;
    // Each entry is a client index and the earliest time in nowNs() at which to reconnect.
    std::deque<std::pair<int, std::int64_t>> retry_; // index, not before
    int notes_ = 0;
    epoll_event events_[kEvents];
    // One 256 KiB receive buffer shared by all clients; it is only used inside readFrom, one
    // client at a time.
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(256 * 1024);
};

// ---- shared steps ----

struct SignInFigures {
    // Wall time of the phase. signedIn counts only this phase's sign-ins. The percentiles stay -1
    // when no sample was taken.
    double seconds = 0;
    long long signedIn = 0;
    double p50Ms = -1, p99Ms = -1, maxMs = -1;
};

// Called through Generator::progress, so it appears about every 5 s during a sign-in phase.
void progressLine(const char* phase, Generator& g, long long target)
{
    std::fprintf(stderr, "oskel-load: %s: %lld/%lld signed in, %d outstanding\n", phase, g.counters.signedIn, target,
                 g.outstanding());
}

// Queues every client for sign-in and runs until all sign-ins came to an end.
SignInFigures signInAll(Generator& g, const Options& o, const char* phase)
{
    // Taken first, so a second phase on the same generator reports only its own sign-ins.
    const long long before = g.counters.signedIn;
    // Only this phase's durations go into the percentiles.
    g.signInNs.clear();
    const auto t0 = nowNs();
    for (int i = 0; i < g.size(); ++i)
        g.queueSignIn(i);
    // Captures the phase text by pointer; every caller passes a string literal, which outlives the
    // generator.
    g.progress = [&g, phase] { progressLine(phase, g, g.size()); };
    const bool settled =
        g.runUntil([&] { return g.signInsSettled(); }, t0 + static_cast<std::int64_t>(o.timeout * 1e9));
    SignInFigures f;
    f.seconds = seconds(nowNs() - t0);
    f.signedIn = g.counters.signedIn - before;
    // A timeout is only reported; the figures below still describe whatever finished.
    if (!settled)
        std::fprintf(stderr, "oskel-load: %s: timed out after %.0f s\n", phase, o.timeout);
    // percentileMs needs sorted samples.
    std::sort(g.signInNs.begin(), g.signInNs.end());
    f.p50Ms = percentileMs(g.signInNs, 0.50);
    f.p99Ms = percentileMs(g.signInNs, 0.99);
    // The slowest sign-in is the last sample after the sort.
    f.maxMs = g.signInNs.empty() ? -1 : static_cast<double>(g.signInNs.back()) / 1e6;
    return f;
}

// Prints the counters on two lines, the second with an empty label, then the first problem if any
// was noted.
void printProblems(const Generator& g)
{
    const auto& k = g.counters;
    row("failures", fmt("refused %lld, gave up %lld, lost signed in %lld, lost signing in %lld", k.refused, k.gaveUp,
                        k.lostSignedIn, k.lostSigningIn));
    row("", fmt("kikouts %lld, connect errors %lld, retries %lld, stream errors %lld", k.kikouts, k.connectErrors,
                k.retries, k.protocolErrors));
    if (!g.firstProblem.empty())
        row("first problem", g.firstProblem);
}

// Returns the same object, so the caller can chain .print().
Json& problemsJson(Json& j, const Generator& g)
{
    const auto& k = g.counters;
    return j.integer("refused", k.refused)
        .integer("gave_up", k.gaveUp)
        .integer("lost_signed_in", k.lostSignedIn)
        .integer("lost_signing_in", k.lostSigningIn)
        .integer("kikouts", k.kikouts)
        .integer("retries", k.retries);
}

// Takes the whole string as a positive int: "12x", "0", "-3" and an empty string all end in
// usage(). For --port, parse() also checks the upper bound.
int parseCount(const std::string& text, const char* what)
{
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v <= 0)
        usage(std::string(what) + " must be a positive number");
    return v;
}

// "u00042" -> 41 (with --first 1); -1 for anything else.
int indexOf(std::string_view id, const Options& o, int count)
{
    // Only ids of the form "u" plus digits name a generated client.
    if (id.size() < 2 || id[0] != 'u')
        return -1;
    int n = 0;
    const auto r = std::from_chars(id.data() + 1, id.data() + id.size(), n);
    // Trailing characters, as in "u42x", reject the id.
    if (r.ec != std::errc() || r.ptr != id.data() + id.size())
        return -1;
    n -= o.firstUser;
    // Ids outside this run's users give -1; for example, with --first 1 and 100 clients, "u00101"
    // gives index 100 and is rejected.
    return n >= 0 && n < count ? n : -1;
}

// ---- scenarios ----

int runSignIn(const Options& o, int n)
{
    Generator g(o, n);
    // With the directory flag the phase is reported as "full", so the two kinds of sign-in can be
    // told apart in the JSON.
    const char* name = o.withDirectory ? "full" : "signin";
    const SignInFigures s = signInAll(g, o, name);
    std::printf("%s: %d clients%s\n", name, n, o.withDirectory ? ", each reply with the whole directory" : "");
    row("signed in", fmt("%lld / %d", s.signedIn, n));
    // The rate counts only completed sign-ins over the whole phase, retries and waits included.
    row("time to sign all in", fmt("%.2f s (%.0f sign-ins/s)", s.seconds, static_cast<double>(s.signedIn) / s.seconds));
    row("per sign-in p50 / p99 / max", (val(s.p50Ms, 1) + " / " + val(s.p99Ms, 1) + " / " + val(s.maxMs, 1) + " ms"));
    printProblems(g);
    Json j;
    j.text("scenario", name).integer("clients", n).integer("signed_in", s.signedIn).number("signin_s", s.seconds);
    j.number("signins_per_s", static_cast<double>(s.signedIn) / s.seconds, 0);
    j.number("signin_p50_ms", s.p50Ms).number("signin_p99_ms", s.p99Ms);
    problemsJson(j, g).print();
    // The exit status is 0 only if every client signed in.
    return s.signedIn == n ? 0 : 1;
}

int runHold(const Options& o, int n)
{
    Generator g(o, n);
    // Read before any client connects, so the difference below is the clients' share.
    const long rssBefore = procRssKiB(o.serverPid);
    const SignInFigures s = signInAll(g, o, "hold");
    g.runFor(1'000'000'000LL); // the last replies and the server's own follow-up work
    const long rssAfter = procRssKiB(o.serverPid);
    // The idle window starts after the settling second, so the sign-in work is not counted as idle
    // CPU.
    const long long ticks0 = procCpuTicks(o.serverPid);
    const auto idle0 = nowNs();
    // The clients stay connected and the loop keeps reading whatever the server sends.
    g.runFor(static_cast<std::int64_t>(o.idleSeconds * 1e9));
    // At 100 ticks/s over 5 s, one tick is 0.2 %, so small idle figures are multiples of that
    // step.
    const double idleCpu = cpuPercent(ticks0, procCpuTicks(o.serverPid), seconds(nowNs() - idle0));
    const long rssIdle = procRssKiB(o.serverPid);
    long long connected = 0;
    // Counts clients still signed in after the idle window; losses during it show here and in
    // lost_signed_in.
    for (int i = 0; i < n; ++i)
        connected += g.client(i).state == ClientState::SignedIn;
    // For example, 50000 KiB before, 90000 after and 10000 signed in give 4.0 KiB per client. Both
    // readings and at least one sign-in are needed, otherwise the figure is -1.
    const double perClient =
        rssBefore >= 0 && rssAfter >= 0 && s.signedIn > 0 ? static_cast<double>(rssAfter - rssBefore) / s.signedIn : -1;

    std::printf("hold: %d clients\n", n);
    row("signed in / still connected", fmt("%lld / %lld of %d", s.signedIn, connected, n));
    row("time to sign all in", fmt("%.2f s (%.0f sign-ins/s)", s.seconds, static_cast<double>(s.signedIn) / s.seconds));
    row("per sign-in p50 / p99 / max", (val(s.p50Ms, 1) + " / " + val(s.p99Ms, 1) + " / " + val(s.maxMs, 1) + " ms"));
    row("server RSS before / after",
        (val(static_cast<double>(rssBefore), 0) + " / " + val(static_cast<double>(rssAfter), 0) + " KiB"));
    row("server memory per signed-in client", (val(perClient, 1) + " KiB"));
    row("server RSS after idle", (val(static_cast<double>(rssIdle), 0) + " KiB"));
    // /proc counts in clock ticks: one tick over the idle window is the resolution.
    row("server CPU at idle", fmt("%s %% of one core over %.0f s (resolution %.2f %%)", val(idleCpu, 2).c_str(),
                                  o.idleSeconds, 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / o.idleSeconds));
    printProblems(g);
    Json j;
    j.text("scenario", "hold").integer("clients", n).integer("signed_in", s.signedIn).integer("connected", connected);
    j.number("signin_s", s.seconds).number("signin_p50_ms", s.p50Ms).number("signin_p99_ms", s.p99Ms);
    j.integer("rss_before_kib", rssBefore)
        .integer("rss_after_kib", rssAfter)
        .number("rss_per_client_kib", perClient, 2);
    j.integer("rss_idle_kib", rssIdle).number("idle_cpu_pct", idleCpu, 2);
    problemsJson(j, g).print();
    // Succeeds only if every client is still connected at the end.
    return connected == n ? 0 : 1;
}

int runStorm(const Options& o, int n)
{
    Generator g(o, n);
    const SignInFigures first = signInAll(g, o, "storm: first sign-in");
    // The storm needs every client signed in first; otherwise the pair count below could never be
    // reached.
    if (first.signedIn != n) {
        std::fprintf(stderr, "oskel-load: storm: only %lld of %d signed in; no storm\n", first.signedIn, n);
        printProblems(g);
        return 1;
    }
    // Lets the last sign-in replies and status traffic of the first phase pass before the storm's
    // counters start.
    g.runFor(1'000'000'000LL);

    // seen[c] holds one bit per other client whose "Online" reached c on its new
    // connection, as a "status" message or as a line of its sign-in reply's online list.
    // Before the storm nobody sent a status, so an "Online" can only come from a new
    // connection.
    const std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
    // One row of `words` 64-bit words per client, n * words words in all; for example, 100 clients
    // give 2 words a row and 200 words. 10000 clients take about 12.5 MB.
    std::vector<std::uint64_t> seen(words * static_cast<std::size_t>(n), 0);
    std::vector<int> seenCount(static_cast<std::size_t>(n), 0);
    long long pairs = 0;
    long long statusOnline = 0, statusOther = 0, listOnline = 0, statusUnknown = 0, selfSeen = 0;
    // Every client should see each of the n - 1 others once; for example, 1000 clients give 999000
    // pairs.
    const long long wanted = static_cast<long long>(n) * (n - 1);
    long long clientsDone = 0;

    // Records that client c saw `other` as Online. A sighting of itself is counted apart. The bit
    // makes each pair count once, whether it came through a list line, a status message or both.
    auto mark = [&](int c, int other) {
        if (other == c) {
            ++selfSeen;
            return;
        }
        // For example, c 3 and other 70 with 2 words a row select word 3 * 2 + 70 / 64 = 7 and bit
        // 70 % 64 = 6.
        std::uint64_t& w = seen[static_cast<std::size_t>(c) * words + static_cast<std::size_t>(other) / 64];
        const std::uint64_t bit = std::uint64_t{1} << (other % 64);
        if (w & bit)
            return;
        w |= bit;
        ++pairs;
        // A client is done when its distinct count reaches n - 1, the moment its last missing peer
        // shows up.
        if (++seenCount[static_cast<std::size_t>(c)] == n - 1)
            ++clientsDone;
    };

    Bytes online;
    // The sign-in reply's text2 holds one "id\tstatus" line per user, separated by CRLF. Peers
    // already back show up here; the client then announces itself so that later arrivals learn of
    // it too.
    g.onSignedIn = [&](Client& c, const Frame& f) {
        std::string_view list = f.text2;
        while (!list.empty()) {
            // A last line without CRLF is taken whole, and the remove_prefix below then empties
            // the list.
            const auto eol = list.find("\r\n");
            const std::string_view line = list.substr(0, eol);
            list.remove_prefix(eol == std::string_view::npos ? list.size() : eol + 2);
            const auto tab = line.find('\t');
            // Lines without a tab or with any other status are skipped.
            if (tab == std::string_view::npos || line.substr(tab + 1) != "Online")
                continue;
            ++listOnline;
            const int other = indexOf(line.substr(0, tab), o, n);
            if (other >= 0)
                mark(c.index, other);
        }
        TStatusRecord status;
        status.UserID = c.id;
        status.Status = "Online";
        // Sent after the reply is read, so every client that is already back receives this status
        // while later ones see this client in their list.
        g.send(c, buildStatus(status));
    };
    g.onFrame = [&](Client& c, const Frame& f) {
        // Only status messages long enough for a whole record are read.
        if (f.command != Command::Status || f.body.size() < TStatusRecord::kSize)
            return;
        // The layout read here: the user id in the first 21 bytes, a length byte at offset 21, and
        // the status text from offset 22.
        const std::string user = cString(f.body.subspan(0, 21));
        // The length byte is capped at 10, so a larger value cannot read past the status field.
        const std::size_t len = std::min<std::size_t>(f.body[21], 10);
        const std::string_view status(reinterpret_cast<const char*>(f.body.data()) + 22, len);
        // Anything but "Online" is counted but marks no pair.
        if (status != "Online") {
            ++statusOther;
            return;
        }
        ++statusOnline;
        const int other = indexOf(user, o, n);
        // Ids outside this run's users are counted apart.
        if (other < 0) {
            ++statusUnknown;
            return;
        }
        mark(c.index, other);
    };

    // The storm: every connection drops at once, every client signs in again through
    // the sign-in window and announces itself.
    const auto lostBefore = g.counters.lostSignedIn + g.counters.lostSigningIn;
    // Taken before the storm, so the progress line and "all signed in again" count only
    // re-sign-ins.
    const long long signedBefore = g.counters.signedIn;
    // Server CPU from here to the settle point gives the storm's CPU share.
    const long long ticks0 = procCpuTicks(o.serverPid);
    const double self0 = selfCpuSeconds();
    const auto t0 = nowNs();
    // Every client drops its connection on purpose, then all are queued at once; the window
    // decides how fast they come back.
    for (int i = 0; i < n; ++i)
        g.hangUp(g.client(i));
    g.signInNs.clear();
    for (int i = 0; i < n; ++i)
        g.queueSignIn(i);
    // Set inside the done predicate the first time the re-sign-in count reaches n, so its
    // precision is one loop pass of at most 100 ms.
    std::int64_t allSignedInNs = -1;
    g.progress = [&] {
        std::fprintf(stderr, "oskel-load: storm: %lld/%d signed in again, %lld/%lld pairs seen (%.1f%%)\n",
                     g.counters.signedIn - signedBefore, n, pairs, wanted, 100.0 * pairs / wanted);
    };
    // Settled means every ordered pair was seen, not just that everyone signed in again.
    const bool settled = g.runUntil(
        [&] {
            if (allSignedInNs < 0 && g.counters.signedIn - signedBefore == n)
                allSignedInNs = nowNs() - t0;
            return pairs == wanted;
        },
        t0 + static_cast<std::int64_t>(o.timeout * 1e9));
    const std::int64_t settledNs = nowNs() - t0;
    // Both CPU figures cover the same span, from the hang-up to the settle point or the timeout.
    const double cpu = cpuPercent(ticks0, procCpuTicks(o.serverPid), seconds(settledNs));
    const double selfCpu = 100.0 * (selfCpuSeconds() - self0) / seconds(settledNs);
    std::sort(g.signInNs.begin(), g.signInNs.end());

    std::printf("storm: %d clients re-sign-in at once (window %d)\n", n, o.window);
    row("first sign-in (not timed)", fmt("%.2f s", first.seconds));
    row("all signed in again after", allSignedInNs < 0 ? "never" : fmt("%.2f s", seconds(allSignedInNs)));
    row("per re-sign-in p50 / p99",
        (val(percentileMs(g.signInNs, 0.5), 1) + " / " + val(percentileMs(g.signInNs, 0.99), 1) + " ms"));
    row(settled ? "every client saw every other after" : "NOT settled; gave up after",
        fmt("%.2f s", seconds(settledNs)));
    row("pairs seen", fmt("%lld / %lld (N x (N-1)); clients done %lld / %d", pairs, wanted, clientsDone, n));
    // Only n * n computed, for comparison with the counted deliveries below; nothing here is
    // measured.
    row("N^2 status deliveries", fmt("%lld", static_cast<long long>(n) * n));
    row("\"Online\" as status messages", fmt("%lld (own echo %lld)", statusOnline, selfSeen));
    row("\"Online\" as online-list lines", fmt("%lld", listOnline));
    row("other status messages (Offline)", fmt("%lld", statusOther));
    row("CPU during the storm: server / load", (val(cpu, 0) + " % / " + val(selfCpu, 0) + " % of one core"));
    printProblems(g);
    Json j;
    j.text("scenario", "storm")
        .integer("clients", n)
        .integer("window", o.window)
        .number("first_signin_s", first.seconds);
    j.number("all_signed_in_s", allSignedInNs < 0 ? -1 : seconds(allSignedInNs));
    j.number("settled_s", settled ? seconds(settledNs) : -1).integer("settled", settled ? 1 : 0);
    j.integer("pairs_seen", pairs).integer("pairs_wanted", wanted).integer("n_squared", static_cast<long long>(n) * n);
    j.integer("status_online_msgs", statusOnline).integer("online_list_lines", listOnline);
    j.integer("status_other_msgs", statusOther).number("server_cpu_pct", cpu, 0).number("load_cpu_pct", selfCpu, 0);
    // Losses during the storm alone: the deliberate hang-ups are not counted, so these are
    // connections the server or an error dropped.
    j.integer("lost_in_storm", g.counters.lostSignedIn + g.counters.lostSigningIn - lostBefore);
    problemsJson(j, g).print();
    // The exit status says only whether every pair was seen within the timeout.
    return settled ? 0 : 1;
}

// One direction of a pair: a prebuilt "chat" whose text is the send time in twenty
// decimal digits, patched in place before each write.
struct Route {
    // `from` and `to` are client indexes; `to` is the receiving client that onFrame maps back to
    // the route.
    int from = 0;
    int to = 0;
    // Built once with a zero stamp; the last kStampDigits bytes are taken as the text and are
    // overwritten before each write.
    Bytes message;
};

// Twenty digits hold any 64-bit unsigned value, so every nowNs() reading fits.
constexpr std::size_t kStampDigits = 20;

// Writes the digits from the right and pads with zeros; for example, 1234 gives sixteen zeros
// followed by "1234". The message length never changes, so the prebuilt frame stays valid.
void stamp(Bytes& message, std::int64_t ns)
{
    char* p = reinterpret_cast<char*>(message.data() + message.size() - kStampDigits);
    auto v = static_cast<std::uint64_t>(ns);
    for (std::size_t i = kStampDigits; i-- > 0; v /= 10)
        p[i] = static_cast<char>('0' + v % 10);
}

// rate 0: open loop, as fast as the loop can write.
int runRelay(const Options& o, int n, int pairCount, int rate)
{
    // Pair p uses clients 2p and 2p + 1, so P pairs need 2P clients.
    if (pairCount * 2 > n)
        usage("PAIRS must be at most N/2");
    Generator g(o, n);
    // Chat only begins once every client is signed in.
    const SignInFigures s = signInAll(g, o, "relay: sign-in");
    if (s.signedIn != n) {
        std::fprintf(stderr, "oskel-load: relay: only %lld of %d signed in\n", s.signedIn, n);
        printProblems(g);
        return 1;
    }
    // Lets the sign-in traffic die down before the schedule starts.
    g.runFor(1'000'000'000LL);

    std::vector<Route> routes;
    // All messages carry one send-time text; latency comes from the stamp in the text, not from
    // this field.
    const std::string sendTime = formatTimeStamp(DateTime::now());
    for (int p = 0; p < pairCount; ++p)
        for (int dir = 0; dir < 2; ++dir) {
            Route r;
            // Direction 0 goes from 2p to 2p + 1 and direction 1 back; for example, pair 3 gives
            // the routes 6 to 7 and 7 to 6.
            r.from = 2 * p + dir;
            r.to = 2 * p + 1 - dir;
            TChatRecord rec;
            rec.SenderID = rec.SenderName = g.client(r.from).id;
            rec.ReceiverID = rec.ReceiverName = g.client(r.to).id;
            rec.FontColor = "clBlack";
            rec.FontName = "Sans";
            rec.SendTime = sendTime;
            rec.FontSize = 10;
            // The twenty zeros reserve the stamp's place at the end of the message.
            r.message = buildChat(rec, std::string(kStampDigits, '0'));
            routes.push_back(std::move(r));
        }
    std::vector<int> routeTo(static_cast<std::size_t>(n), -1); // receiving client -> the route to it
    // Each client is in exactly one pair, so it receives on exactly one route and the map has no
    // clashes.
    for (std::size_t i = 0; i < routes.size(); ++i)
        routeTo[static_cast<std::size_t>(routes[i].to)] = static_cast<int>(i);
    // Messages written on each route and not yet received; only the open loop with --inflight
    // reads it.
    std::vector<long long> inflight(routes.size(), 0);

    const bool maxMode = rate == 0;
    // The paced schedule starts a moment ahead so its first message is on time.
    const auto start = nowNs() + (maxMode ? 0 : 10'000'000LL);
    // The open loop has no warm-up: its whole sending window is measured.
    const auto measureFrom = maxMode ? start : start + static_cast<std::int64_t>(o.warmup * 1e9);
    // For example, paced with a 1 s warm-up and --seconds 15, the schedule ends 16 s after start
    // and the measured window is 15 s.
    const auto end = maxMode ? start + static_cast<std::int64_t>(o.maxSeconds * 1e9)
                             : measureFrom + static_cast<std::int64_t>(o.relaySeconds * 1e9);

    std::int64_t lastReceiveNs = 0;
    long long sent = 0, sentMeasured = 0, received = 0, receivedMeasured = 0, receivedInWindow = 0, misrouted = 0;
    std::vector<std::int64_t> latency, lag;
    g.progress = [&] { std::fprintf(stderr, "oskel-load: relay: %lld sent, %lld received\n", sent, received); };
    // The paced run expects about rate times (seconds + 1) samples; the open loop reserves about a
    // million, since its count is not known ahead.
    latency.reserve(maxMode ? 1 << 20 : static_cast<std::size_t>(rate * (o.relaySeconds + 1)));

    // Parses the stamp back and checks that the message reached the client it was written to.
    g.onFrame = [&](Client& c, const Frame& f) {
        if (f.command != Command::Chat)
            return;
        const auto now = nowNs();
        // The receiver id is read from the 21 bytes at offset 42 of the fixed body.
        const std::string receiver = cString(f.body.subspan(42, 21));
        std::int64_t sentNs = 0;
        const auto r = std::from_chars(f.text1.data(), f.text1.data() + f.text1.size(), sentNs);
        // A message is misrouted if it came to the wrong client or its text is not a 20-digit
        // stamp; it is left out of every other figure.
        if (receiver != c.id || r.ec != std::errc() || f.text1.size() != kStampDigits) {
            ++misrouted;
            return;
        }
        ++received;
        lastReceiveNs = now;
        // One message fewer on the way on the route into this client.
        if (const int route = routeTo[static_cast<std::size_t>(c.index)]; route >= 0)
            --inflight[static_cast<std::size_t>(route)];
        // Arrivals until the end of sending, whatever their send time; windowRate divides these by
        // the whole span from start.
        if (now <= end)
            ++receivedInWindow;
        // Only messages sent inside the measured window give latency samples, so the warm-up and
        // the drain after it are left out.
        if (sentNs >= measureFrom && sentNs < end) {
            ++receivedMeasured;
            latency.push_back(now - sentNs);
        }
    };

    // Stamps the real write time, so latency counts from the moment the bytes were handed to the
    // socket; lag records how late that was against the schedule.
    auto sendOn = [&](Route& r, std::int64_t scheduledNs) {
        const auto now = nowNs();
        stamp(r.message, now);
        g.send(g.client(r.from), r.message);
        ++sent;
        if (now >= measureFrom && now < end) {
            ++sentMeasured;
            // The paced schedule always passes a positive time, so every measured paced send gives
            // a lag sample.
            if (scheduledNs > 0)
                lag.push_back(now - scheduledNs);
        }
    };

    // Server and load CPU are read over the sending phase only, without the drain after it.
    const long long ticks0 = procCpuTicks(o.serverPid);
    const double self0 = selfCpuSeconds();
    if (!maxMode) {
        // Message j goes at start + j / RATE, round robin over the routes; the timer wakes
        // the loop for each, so the messages are spread evenly over every second.
        const double intervalNs = 1e9 / rate;
        // The index of the next message in the schedule; it is shared across timer callbacks.
        long long j = 0;
        bool sending = true;
        // Each wake-up sends every message already due, then rearms for the next. For example, at
        // 1000/s the step is 1 ms, and a loop 3.5 ms late sends four messages at once, each with
        // its own lag.
        g.onTimer = [&] {
            const auto now = nowNs();
            for (;;) {
                const auto due = start + static_cast<std::int64_t>(static_cast<double>(j) * intervalNs);
                // Past the end of the schedule nothing more is sent, and the loop below stops.
                if (due >= end) {
                    sending = false;
                    return;
                }
                if (due > now) {
                    g.armTimer(due);
                    return;
                }
                // Routes are pair 0 both ways, pair 1 both ways, ...: round robin.
                sendOn(routes[static_cast<std::size_t>(j) % routes.size()], due);
                ++j;
            }
        };
        // The first wake-up comes at start, 10 ms from now.
        g.armTimer(start);
        // The extra 5 s only bounds a loop that stops waking up; the schedule itself ends at
        // `end`.
        g.runUntil([&] { return !sending; }, end + 5'000'000'000LL);
    } else {
        // Open loop: a sender whose socket took everything gets another batch at once,
        // without waiting for any answer. With --inflight K a route also waits while K of
        // its messages are on their way.
        Bytes batch;
        // Keeps offering batches until the sending window ends, checking each route on every pass.
        while (nowNs() < end) {
            bool wrote = false;
            for (std::size_t i = 0; i < routes.size(); ++i) {
                Route& r = routes[i];
                Client& from = g.client(r.from);
                // A route whose socket still holds unsent bytes is skipped, so the backlog stays
                // in the kernel rather than in `out`.
                if (from.fd < 0 || g.hasPendingOutput(from))
                    continue;
                // For example, with --inflight 64 and batches of 8, a route writes only while 56
                // or fewer of its messages are on the way.
                if (o.inflight > 0 && inflight[i] + o.batch > o.inflight)
                    continue;
                batch.clear();
                const auto now = nowNs();
                // All messages of a batch get the same stamp, since they go out in one write.
                for (int b = 0; b < o.batch; ++b) {
                    stamp(r.message, now);
                    batch.insert(batch.end(), r.message.begin(), r.message.end());
                }
                g.send(from, batch);
                // In the open loop the whole window is measured, so every message counts as
                // measured.
                sent += o.batch;
                sentMeasured += o.batch;
                inflight[i] += o.batch;
                wrote = true;
            }
            // After a write the loop only peeks at events, so the next batch follows at once; with
            // nothing written it waits 1 ms for the sockets to drain.
            g.poll(wrote ? 0 : 1);
        }
    }
    // The end of sending is the reference for the CPU figures; the drain that follows is not
    // counted.
    const auto sendEnd = nowNs();
    const double cpu = cpuPercent(ticks0, procCpuTicks(o.serverPid), seconds(sendEnd - start));
    const double selfCpu = 100.0 * (selfCpuSeconds() - self0) / seconds(sendEnd - start);
    // Whatever is still on its way.
    g.runUntil([&] { return received + misrouted >= sent; }, nowNs() + 10'000'000'000LL);

    // percentileMs needs sorted samples.
    std::sort(latency.begin(), latency.end());
    std::sort(lag.begin(), lag.end());
    // The measured span: 15 s for a paced run with --seconds 15, or the whole open-loop window.
    const double window = seconds(end - measureFrom);
    // The rate counts only messages written inside the measured window.
    const double sentRate = static_cast<double>(sentMeasured) / window;
    // Divided by the span from start to end, warm-up included, since arrivals are counted from
    // start.
    const double windowRate = static_cast<double>(receivedInWindow) / seconds(end - start);
    // Everything received, up to the last message: what the server kept up with.
    const double sustainedRate =
        lastReceiveNs > start ? static_cast<double>(received) / seconds(lastReceiveNs - start) : -1;
    // Latency percentiles over the messages sent in the measured window; -1 when none arrived.
    const double p50 = percentileMs(latency, 0.50), p99 = percentileMs(latency, 0.99),
                 p999 = percentileMs(latency, 0.999);
    const double maxMs = latency.empty() ? -1 : static_cast<double>(latency.back()) / 1e6;
    // Whatever is neither received nor misrouted after the drain counts as lost.
    const long long lost = sent - received - misrouted;

    if (maxMode)
        std::printf("relay max: %d clients, %d pairs, open loop for %.0f s (batches of %d, in flight per route %s)\n",
                    n, pairCount, o.maxSeconds, o.batch,
                    o.inflight > 0 ? std::to_string(o.inflight).c_str() : "unbounded");
    else
        std::printf("relay: %d clients, %d pairs, %d messages/s for %.0f s (after %.0f s warm-up)\n", n, pairCount,
                    rate, o.relaySeconds, o.warmup);
    row("messages sent / received", fmt("%lld / %lld (lost %lld, misrouted %lld)", sent, received, lost, misrouted));
    row("achieved send rate", fmt("%.0f messages/s", sentRate));
    row("received rate in the window", fmt("%.0f messages/s", windowRate));
    row("received rate until the last message",
        fmt("%.0f messages/s (%.2f s)", sustainedRate, lastReceiveNs > start ? seconds(lastReceiveNs - start) : -1));
    row("latency p50 / p99 / p99.9 / max",
        (val(p50, 3) + " / " + val(p99, 3) + " / " + val(p999, 3) + " / " + val(maxMs, 3) + " ms"));
    row("latency samples", fmt("%zu", latency.size()));
    if (!maxMode)
        row("sender lag p99 / max", (val(percentileMs(lag, 0.99), 3) + " / " +
                                     val(lag.empty() ? -1 : static_cast<double>(lag.back()) / 1e6, 3) + " ms"));
    row("CPU while sending: server / load", (val(cpu, 0) + " % / " + val(selfCpu, 0) + " % of one core"));
    printProblems(g);
    Json j;
    j.text("scenario", maxMode ? "relay_max" : "relay").integer("clients", n).integer("pairs", pairCount);
    j.integer("rate_target", maxMode ? -1 : rate).number("seconds", window, 1);
    if (maxMode)
        j.integer("batch", o.batch).integer("inflight", o.inflight);
    j.integer("sent", sent).integer("received", received).integer("lost", lost).integer("misrouted", misrouted);
    j.number("sent_per_s", sentRate, 0).number("received_per_s", windowRate, 0);
    j.number("received_per_s_to_last", sustainedRate, 0);
    j.number("p50_ms", p50).number("p99_ms", p99).number("p999_ms", p999).number("max_ms", maxMs);
    if (!maxMode)
        j.number("lag_p99_ms", percentileMs(lag, 0.99));
    j.number("server_cpu_pct", cpu, 0).number("load_cpu_pct", selfCpu, 0);
    problemsJson(j, g).print();
    // The exit status fails on any lost or misrouted message.
    return lost == 0 && misrouted == 0 ? 0 : 1;
}

// ---- fan-out, offline store, rendezvous ----

// One "status" change of the first client, seen by every signed-in client (its own
// connection included): the time from the write to the last arrival, several times.
int runFanOut(const Options& o, int n)
{
    Generator g(o, n);
    const SignInFigures s = signInAll(g, o, "fanout: sign-in");
    if (s.signedIn != n) {
        std::fprintf(stderr, "oskel-load: fanout: only %lld of %d signed in\n", s.signedIn, n);
        printProblems(g);
        return 1;
    }
    g.runFor(1'000'000'000LL);
    // Client 0 changes its status; every signed-in client, itself included, should receive the
    // change.
    Client& sender = g.client(0);
    std::string expected;
    // Marks which clients saw this round's status, so a repeated delivery counts once.
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    int seenCount = 0;
    std::int64_t lastNs = 0;
    // Counts each client's first matching delivery in the round; lastNs is the time of the latest
    // one, which ends the round.
    g.onFrame = [&](Client& c, const Frame& f) {
        if (f.command != Command::Status || f.body.size() < TStatusRecord::kSize)
            return;
        const TStatusRecord st = TStatusRecord::decode(f.body);
        // The status must match this round's text. The sequence Away, Online, Busy, Online never
        // repeats a status twice in a row, so a late delivery from the round before cannot count.
        if (st.UserID != sender.id || st.Status != expected || seen[static_cast<std::size_t>(c.index)])
            return;
        seen[static_cast<std::size_t>(c.index)] = 1;
        ++seenCount;
        lastNs = nowNs();
    };
    std::vector<std::int64_t> rounds;
    // Rounds cycle through these four; for example, 5 repeats give Away, Online, Busy, Online,
    // Away.
    const char* statuses[] = {"Away", "Online", "Busy", "Online"};
    for (int r = 0; r < o.repeats; ++r) {
        expected = statuses[r % 4];
        std::fill(seen.begin(), seen.end(), 0);
        seenCount = 0;
        TStatusRecord st;
        st.UserID = sender.id;
        st.Status = expected;
        const auto t0 = nowNs();
        g.send(sender, buildStatus(st));
        // A round that misses a client by the timeout ends the measurement; rounds.size() then
        // stays below repeats.
        if (!g.runUntil([&] { return seenCount == n; }, t0 + static_cast<std::int64_t>(o.timeout * 1e9))) {
            std::fprintf(stderr, "oskel-load: fanout: only %d of %d saw \"%s\"\n", seenCount, n, expected.c_str());
            break;
        }
        // The time from the write to the last client's arrival.
        rounds.push_back(lastNs - t0);
        g.runFor(300'000'000LL); // quiet between rounds
    }
    // A sorted copy feeds the percentiles, while `rounds` keeps the order for the per-round row.
    std::vector<std::int64_t> sorted = rounds;
    std::sort(sorted.begin(), sorted.end());
    std::printf("fanout: one \"status\" change seen by %d clients, %d times\n", n, o.repeats);
    std::string each;
    for (auto ns : rounds)
        each += fmt("%.1f ", static_cast<double>(ns) / 1e6);
    row("time to the last client, each (ms)", each);
    row("median / max", (val(percentileMs(sorted, 0.5), 1) + " / " +
                         val(sorted.empty() ? -1 : static_cast<double>(sorted.back()) / 1e6, 1) + " ms"));
    printProblems(g);
    Json j;
    j.text("scenario", "fanout").integer("clients", n).integer("rounds", static_cast<long long>(rounds.size()));
    j.number("median_ms", percentileMs(sorted, 0.5))
        .number("max_ms", sorted.empty() ? -1 : static_cast<double>(sorted.back()) / 1e6);
    problemsJson(j, g).print();
    // Succeeds only if every round finished.
    return static_cast<int>(rounds.size()) == o.repeats ? 0 : 1;
}

// Rows of T_UNDELIVEMSG, read with the sqlite3 program (-1 when it cannot be read).
long long storedRows(const std::string& database)
{
    // Without --db the count is -1 and the store rows print as "n/a".
    if (database.empty())
        return -1;
    // Runs the sqlite3 shell with a 10 s busy timeout, so a database the server holds locked makes
    // the count wait instead of fail.
    const std::string command = "sqlite3 -cmd '.timeout 10000' '" + database + "' 'SELECT COUNT(*) FROM T_UNDELIVEMSG'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return -1;
    char line[64] = {};
    // Only the first line of output is read; it holds the count.
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    // atoll turns the text into a number; no output gives -1.
    return got ? std::atoll(line) : -1;
}

// M chats from the first client to the other N-1, none of them signed in (each signed
// in once before): the rows the
// store takes per second, then the sign-ins of the addressees and the rows delivered
// per second; every message carries its number, so a lost or doubled one shows.
int runOffline(const Options& o, int n, int m)
{
    // There must be at least one addressee besides the sender.
    if (n < 2)
        usage("offline needs N of at least 2");
    Generator g(o, n);
    // Everybody signs in once and leaves: the server then knows their credentials, as
    // for every sign-in after a user's first since the start, so the figures below are
    // the store's and not the password hashing's.
    signInAll(g, o, "offline: warm-up");
    // Lets the last sign-in replies arrive before the others leave.
    g.runFor(500'000'000LL);
    // Only client 0 stays signed in; every addressee is now offline.
    for (int i = 1; i < n; ++i)
        g.hangUp(g.client(i));
    g.runFor(1'000'000'000LL);
    Client& sender = g.client(0);
    // Client 0 must still hold its connection to send the burst.
    if (sender.state != ClientState::SignedIn) {
        std::fprintf(stderr, "oskel-load: offline: the sender did not sign in\n");
        return 1;
    }
    // The count before the burst; only the difference is reported, so rows left by earlier runs do
    // not count.
    const long long storedBefore = storedRows(o.database);
    std::vector<std::uint8_t> burst;
    const auto t0 = nowNs();
    // Message i goes to client 1 + i % (n - 1); for example, with 4 clients, i 0 to 3 go to
    // clients 1, 2, 3 and 1.
    for (int i = 0; i < m; ++i) {
        TChatRecord chat;
        chat.SenderID = sender.id;
        chat.ReceiverID = g.client(1 + i % (n - 1)).id;
        // The text is the message number, so the receiver can tell duplicates and misrouted
        // messages apart.
        const auto msg = buildChat(chat, fmt("%d", i));
        burst.insert(burst.end(), msg.begin(), msg.end());
        // Messages are collected into writes of at least 256 KiB and flushed at the last one. Each
        // write is waited out, so the buffer never grows without bound.
        if (burst.size() >= 256 * 1024 || i == m - 1) {
            g.send(sender, burst);
            burst.clear();
            while (g.hasPendingOutput(sender))
                g.poll(10);
        }
    }
    // Measures only how long the sender took to write; the store may still be catching up.
    const auto sentNs = nowNs() - t0;
    long long stored = storedRows(o.database);
    // Polls the database until all m rows are there or the timeout passes; without --db, stored is
    // -1 and this is skipped.
    while (stored >= 0 && stored - storedBefore < m && nowNs() - t0 < static_cast<std::int64_t>(o.timeout * 1e9)) {
        g.poll(20);
        stored = storedRows(o.database);
    }
    // The span from the first write to the last row seen, the basis of the rows-in rate.
    const auto inNs = nowNs() - t0;

    std::vector<char> got(static_cast<std::size_t>(m), 0);
    long long received = 0, doubled = 0, misrouted = 0;
    // Checks every delivered chat against its number: it must be in range, arrive at the client
    // the sender chose, and arrive only once.
    g.onFrame = [&](Client& c, const Frame& f) {
        if (f.command != Command::Chat || f.body.size() < TChatRecord::kSize)
            return;
        int k = -1;
        // A text that does not parse leaves k at -1, which counts as misrouted.
        std::from_chars(f.text1.data(), f.text1.data() + f.text1.size(), k);
        // The same formula as at sending: message k belongs to client 1 + k % (n - 1).
        if (k < 0 || k >= m || c.index != 1 + k % (n - 1)) {
            ++misrouted;
            return;
        }
        if (got[static_cast<std::size_t>(k)]) {
            ++doubled;
            return;
        }
        got[static_cast<std::size_t>(k)] = 1;
        ++received;
    };
    const auto t1 = nowNs();
    // The addressees sign in again; the stored messages are delivered to each at its sign-in.
    for (int i = 1; i < n; ++i)
        g.queueSignIn(i);
    // Ends when every message arrived once, or at the timeout.
    g.runUntil([&] { return received == m; }, t1 + static_cast<std::int64_t>(o.timeout * 1e9));
    const auto outNs = nowNs() - t1;
    // Delivered rows are deleted in groups after their hand-over: give them time.
    long long left = storedRows(o.database);
    // Waits up to 100 times 100 ms, 10 s in all, for the store to drop back to its count before
    // the burst.
    for (int i = 0; i < 100 && left > storedBefore; ++i) {
        g.runFor(100'000'000LL);
        left = storedRows(o.database);
    }

    std::printf("offline: %d messages to %d users who are not signed in\n", m, n - 1);
    row("written by the sender in", fmt("%.2f s", seconds(sentNs)));
    // The rows-in rate: for example, 10000 rows in 2.5 s give 4000 rows/s.
    row("stored (committed) rows", stored < 0 ? std::string("n/a (--db not given)")
                                              : fmt("%lld of %d after %.2f s: %.0f rows/s in", stored - storedBefore, m,
                                                    seconds(inNs), (stored - storedBefore) / seconds(inNs)));
    row("delivered at the sign-ins", fmt("%lld of %d in %.2f s: %.0f rows/s out", received, m, seconds(outNs),
                                         static_cast<double>(received) / seconds(outNs)));
    row("lost / doubled / misrouted", fmt("%lld / %lld / %lld", m - received, doubled, misrouted));
    row("rows left in the store", left < 0 ? std::string("n/a") : fmt("%lld", left - storedBefore));
    printProblems(g);
    Json j;
    j.text("scenario", "offline").integer("clients", n).integer("messages", m);
    j.integer("stored", stored < 0 ? -1 : stored - storedBefore)
        .number("in_rows_per_s", stored < 0 ? -1 : (stored - storedBefore) / seconds(inNs), 0);
    j.integer("delivered", received).number("out_rows_per_s", static_cast<double>(received) / seconds(outNs), 0);
    j.integer("lost", m - received).integer("doubled", doubled).integer("misrouted", misrouted);
    j.integer("left_in_store", left < 0 ? -1 : left - storedBefore);
    problemsJson(j, g).print();
    // Succeeds only if every message arrived exactly once at its addressee.
    return received == m && doubled == 0 && misrouted == 0 ? 0 : 1;
}

// "cserver" probes from one UDP socket, at most `window` unanswered at a time; answers
// per second and the answers that carried the probe's own source port.
int runRendezvous(const Options& o, int count)
{
    // The probes go to the server's UDP port, which has no default.
    if (o.udpPort <= 0)
        usage("rendezvous needs --udp-port");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000002u);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    // Kept as text, since the answer record carries the seen port as text.
    const std::string ownPort = std::to_string(ntohs(local.sin_port));
    // An 8 MiB receive buffer so a burst of answers is not dropped before the loop reads it; the
    // kernel may grant less.
    int big = 8 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(o.udpPort));
    inet_pton(AF_INET, o.host.c_str(), &server.sin_addr);
    // The probe is built once and sent unchanged for every request.
    TCServerRecord probe;
    probe.ServerAddr = o.host;
    const auto datagram = buildCServerDatagram(probe);

    // At least one probe is always allowed in flight.
    const int window = std::max(1, o.window);
    long long sent = 0, answered = 0, wrong = 0;
    std::vector<std::uint8_t> in(2048);
    const auto t0 = nowNs();
    const auto deadline = t0 + static_cast<std::int64_t>(o.timeout * 1e9);
    // Runs until every probe is answered or the timeout passes.
    while (answered < count && nowNs() < deadline) {
        // Sends until `window` probes are unanswered or all `count` have gone out.
        while (sent < count && sent - answered < window) {
            // A failed send ends this burst; the rest go out in a later pass.
            if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                         sizeof server) < 0)
                break;
            ++sent;
        }
        pollfd p{fd, POLLIN, 0};
        // No answer within 100 ms. If the window is full, `sent` is set back to `answered`, so the
        // probes taken as lost are sent again in the next pass.
        if (::poll(&p, 1, 100) <= 0) {
            if (sent - answered >= window)
                sent = answered; // lost on the way: send those again
            continue;
        }
        // Drains every datagram that is already there without waiting.
        for (;;) {
            const ssize_t r = ::recv(fd, in.data(), in.size(), MSG_DONTWAIT);
            if (r <= 0)
                break;
            // Every datagram counts as an answer; the ones that are not a proper reply count as
            // wrong as well.
            ++answered;
            const auto parsed = parseDatagram(std::span<const std::uint8_t>(in.data(), static_cast<std::size_t>(r)));
            const auto* a = parsed ? std::get_if<CServerDatagram>(&*parsed) : nullptr;
            // An answer is right only if it is a cserver reply that saw this socket's own address
            // and port.
            if (!a || a->record.SeenIP != "127.0.0.2" || a->record.SeenPort != ownPort)
                ++wrong;
        }
    }
    const double secs = seconds(nowNs() - t0);
    ::close(fd);
    std::printf("rendezvous: %d \"cserver\" probes, %d unanswered at most\n", count, window);
    row("answered",
        fmt("%lld of %d in %.2f s: %.0f answers/s", answered, count, secs, static_cast<double>(answered) / secs));
    row("answers with a wrong address", fmt("%lld", wrong));
    Json j;
    j.text("scenario", "rendezvous").integer("probes", count).integer("answered", answered);
    j.number("answers_per_s", static_cast<double>(answered) / secs, 0).integer("wrong", wrong);
    j.print();
    // Succeeds only if every probe was answered, each with the right address.
    return answered >= count && wrong == 0 ? 0 : 1;
}

// Reads options and positional words in any order; the scenario and its arguments are checked
// later, in main.
Options parse(int argc, char** argv)
{
    Options o;
    // Returns the word after an option and moves i past it; a missing value ends in usage().
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc)
            usage(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Options that take a count go through parseCount and must be positive. The ones that take
        // seconds go through atof, where text that is not a number gives 0.
        if (a == "--host")
            o.host = value(i);
        else if (a == "--port")
            o.port = parseCount(value(i), "--port");
        else if (a == "--server-pid")
            o.serverPid = parseCount(value(i), "--server-pid");
        else if (a == "--password")
            o.password = value(i);
        else if (a == "--first")
            o.firstUser = parseCount(value(i), "--first");
        else if (a == "--window")
            o.window = parseCount(value(i), "--window");
        else if (a == "--sources")
            o.sources = std::min(parseCount(value(i), "--sources"), 250);
        else if (a == "--timeout")
            o.timeout = std::atof(value(i).c_str());
        else if (a == "--idle")
            o.idleSeconds = std::atof(value(i).c_str());
        else if (a == "--seconds")
            o.relaySeconds = std::atof(value(i).c_str());
        else if (a == "--warmup")
            o.warmup = std::atof(value(i).c_str());
        else if (a == "--max-seconds")
            o.maxSeconds = std::atof(value(i).c_str());
        else if (a == "--batch")
            o.batch = parseCount(value(i), "--batch");
        else if (a == "--inflight")
            o.inflight = parseCount(value(i), "--inflight");
        else if (a == "--with-directory")
            o.withDirectory = true;
        else if (a == "--udp-port")
            o.udpPort = parseCount(value(i), "--udp-port");
        else if (a == "--db")
            o.database = value(i);
        else if (a == "--repeats")
            o.repeats = parseCount(value(i), "--repeats");
        else if (a.rfind("--", 0) == 0)
            usage("unknown option " + a);
        else if (o.scenario.empty())
            o.scenario = a;
        else
            o.args.push_back(a);
    }
    // Only the port is required; every other option has a default.
    if (o.port <= 0 || o.port > 65535)
        usage("--port is needed");
    return o;
}

// Each client holds one descriptor, so the soft limit is raised to the hard one. If that fails,
// sockets run out later, and those failures count as connect errors and retries.
void raiseFileLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A write to a socket the server closed then gives EPIPE instead of ending the process; send()
    // also passes MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = parse(argc, argv);
    // Done before any generator opens sockets.
    raiseFileLimit();
    // Each scenario takes a fixed number of arguments; any other number ends in usage().
    auto need = [&](std::size_t count) {
        if (o.args.size() != count)
            usage(o.scenario + " takes " + std::to_string(count) + " argument(s)");
    };
    // Line buffering shows each table row and the JSON line at once, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (o.scenario == "signin") {
        need(1);
        return runSignIn(o, parseCount(o.args[0], "N"));
    }
    if (o.scenario == "hold") {
        need(1);
        return runHold(o, parseCount(o.args[0], "N"));
    }
    if (o.scenario == "storm") {
        need(1);
        return runStorm(o, parseCount(o.args[0], "N"));
    }
    if (o.scenario == "relay") {
        need(3);
        const int n = parseCount(o.args[0], "N");
        const int pairs = parseCount(o.args[1], "PAIRS");
        // "max" means rate 0, which runRelay takes as the open loop.
        const int rate = o.args[2] == "max" ? 0 : parseCount(o.args[2], "RATE");
        return runRelay(o, n, pairs, rate);
    }
    if (o.scenario == "fanout") {
        need(1);
        return runFanOut(o, parseCount(o.args[0], "N"));
    }
    if (o.scenario == "offline") {
        need(2);
        return runOffline(o, parseCount(o.args[0], "N"), parseCount(o.args[1], "M"));
    }
    if (o.scenario == "rendezvous") {
        need(1);
        return runRendezvous(o, parseCount(o.args[0], "COUNT"));
    }
    // usage() never returns, so main needs no return after it.
    usage(o.scenario.empty() ? "a scenario is needed" : "unknown scenario " + o.scenario);
}
