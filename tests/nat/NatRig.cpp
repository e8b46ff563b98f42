/*
 * Builds a small network of Linux network namespaces for tests and runs programs inside it: a
 * public namespace whose bridge carries the server address, router namespaces that join that
 * bridge through a veth and masquerade their own LAN bridge with nftables, and client namespaces
 * on each LAN. Every setup step runs the ip, nft or sh tool through runProgram, and NatRig::run
 * keeps the first failure in error_ and skips all later steps, so callers check error() once after
 * a batch. Routers must be added before their clients, and startServer must run before agents can
 * sign in. An Agent owns one child process started under ip netns exec and splits its standard
 * output into space-separated lines, which its queries scan; the waits spin the Qt event loop
 * through spinUntil, which is where new output gets read while a test runs. Free helpers make UDP
 * sockets inside a namespace and send, receive and probe the server's rendezvous port.
 */
#include "NatRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include "protocol/Datagram.h"

namespace oskel::test::nat {

namespace {

const QString kIp = QStringLiteral("/usr/sbin/ip");
const QString kNft = QStringLiteral("/usr/sbin/nft");
const QString kSh = QStringLiteral("/bin/sh");

// Children die with this process even when it is killed before its destructors run.
void dieWithParent(QProcess& p)
{
    // The modifier runs in the child between fork and exec, so the death signal is set on the
    // started program itself.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Outcome of one runProgram call: ok is true only for a normal exit with code 0, and out holds the
// merged stdout and stderr, or a message made here when the program could not start or timed out.
struct Ran {
    bool ok = false;
    QByteArray out;
};

// Allows 5 s to start and 20 s to finish, then kills and reports a timeout. Channels are merged so
// that a tool's error text lands in out and can be shown in error().
Ran runProgram(const QStringList& program, const QByteArray& input)
{
    QProcess p;
    dieWithParent(p);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program.front(), program.mid(1));
    if (!p.waitForStarted(5000))
        return {false, "cannot start " + program.front().toUtf8()};
    if (!input.isEmpty())
        p.write(input);
    // Closed even when there is no input, so a program reading standard input (nft -f -) sees end
    // of file rather than blocking until the 20 s timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {false, "timed out: " + program.join(' ').toUtf8()};
    }
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAll()};
}

// Namespaces left by test processes that died before their clean-up.
void removeStaleNamespaces()
{
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String("oskelnat")))
            continue;
        // Names have the shape prefix, pid, dash, role: mid(8) drops the eight letters of
        // "oskelnat" and the part before the first dash is the pid, so "oskelnat1234-r0c1" gives
        // 1234.
        const pid_t pid = name.mid(8).section(QLatin1Char('-'), 0, 0).toInt();
        // kill with signal 0 only checks for the process; ESRCH means it is gone, so namespaces of
        // running test processes are left alone.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            runProgram({kIp, QStringLiteral("netns"), QStringLiteral("del"), name}, {});
    }
}

} // namespace

// Empty when the rig can be built, otherwise the reason to skip. The static lambda runs the check
// once per process: it needs root, creates a probe namespace and loads a table using masquerade
// random, the nftables feature the routers need.
std::string rigUnavailable()
{
    static const std::string why = [] {
        if (::geteuid() != 0)
            return std::string("the NAT rig needs root (network namespaces and nftables)");
        const QString ns = QStringLiteral("oskelnat%1-probe").arg(::getpid());
        const Ran add = runProgram({kIp, QStringLiteral("netns"), QStringLiteral("add"), ns}, {});
        if (!add.ok)
            return "ip netns add failed: " + add.out.trimmed().toStdString();
        const Ran nft = runProgram(
            {kIp, QStringLiteral("netns"), QStringLiteral("exec"), ns, kNft, QStringLiteral("-f"), QStringLiteral("-")},
            "table ip probe {\n chain post {\n  type nat hook postrouting priority srcnat;\n  masquerade random\n "
            "}\n}\n");
        // Deleted before the nft result is looked at, so a failed probe leaves no namespace
        // behind.
        runProgram({kIp, QStringLiteral("netns"), QStringLiteral("del"), ns}, {});
        if (!nft.ok)
            return "nft failed: " + nft.out.trimmed().toStdString();
        return std::string();
    }();
    return why;
}

// Deadline comes from the monotonic clock. On timeout it returns one last check of done(), so a
// condition that became true at the deadline still counts.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const std::int64_t end = monotonicMs() + timeout.count();
    QTimer wake; // WaitForMoreEvents returns at least this often
    wake.start(10);
    while (!done()) {
        if (monotonicMs() >= end)
            return done();
        // Processing events is what delivers QProcess output signals to Agent::readOut, so
        // conditions over agent lines can only change here.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinFor(std::chrono::milliseconds time)
{
    // done never holds, so this runs the full time while still reading agents' output.
    spinUntil([] { return false; }, time);
}

std::int64_t monotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds and nanoseconds folded into milliseconds: tv_sec 5 and tv_nsec 2500000 give 5002.
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int socketIn(const QString& ns, int type)
{
    // Written by the thread and read only after join, so no other synchronisation is needed; it
    // stays -1 if the namespace file cannot be opened or setns or socket fails.
    int fd = -1;
    // setns changes the namespace of the calling thread only, so a short-lived thread
    // makes the socket; it keeps its namespace for good.
    std::thread([&] {
        // Named namespaces from ip netns add are files under /run/netns; O_CLOEXEC keeps this
        // descriptor out of child processes.
        const int nsFd = ::open(("/run/netns/" + ns.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            return;
        if (::setns(nsFd, CLONE_NEWNET) == 0)
            fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        ::close(nsFd);
    }).join();
    return fd;
}

namespace {
sockaddr_in endpoint(const QString& address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    return a;
}
} // namespace

// Port 0 lets the kernel choose; true only when bind succeeds.
bool bindUdp(int fd, const QString& address, quint16 port)
{
    const sockaddr_in a = endpoint(address, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// True only when the whole payload went out in one datagram; an error return of -1 never equals
// the size.
bool sendUdp(int fd, const QString& to, quint16 port, const QByteArray& bytes)
{
    const sockaddr_in a = endpoint(to, port);
    return ::sendto(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
                    reinterpret_cast<const sockaddr*>(&a), sizeof a) == bytes.size();
}

// Waits up to timeoutMs for one datagram and returns its payload with the sender's address and
// port, or nullopt on timeout or a failed poll or receive. Datagrams longer than 4096 bytes are
// cut to that size.
std::optional<std::pair<QByteArray, Seen>> receiveUdp(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return std::nullopt;
    QByteArray buffer(4096, Qt::Uninitialized);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(fd, buffer.data(), static_cast<std::size_t>(buffer.size()), 0,
                              reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return std::nullopt;
    buffer.resize(n);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return std::pair{buffer, Seen{QString::fromLatin1(text), ntohs(from.sin_port)}};
}

// Sends a CServer datagram with an empty record to the server's UDP port and returns the address
// and port the server reports seeing, which behind a router is the translated mapping. Any other
// reply type, an unparseable reply or silence gives nullopt; a SeenPort that is not a number
// becomes 0.
std::optional<Seen> probeRendezvous(int fd, const QString& server, int timeoutMs)
{
    const auto probe = protocol::buildCServerDatagram({});
    if (!sendUdp(fd, server, NatRig::kServerUdpPort,
                 QByteArray(reinterpret_cast<const char*>(probe.data()), static_cast<qsizetype>(probe.size()))))
        return std::nullopt;
    const auto answer = receiveUdp(fd, timeoutMs);
    if (!answer)
        return std::nullopt;
    const QByteArray& bytes = answer->first;
    const auto parsed = protocol::parseDatagram(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    const auto* cserver = parsed ? std::get_if<protocol::CServerDatagram>(&*parsed) : nullptr;
    if (!cserver)
        return std::nullopt;
    return Seen{QString::fromStdString(cserver->record.SeenIP),
                static_cast<quint16>(QString::fromStdString(cserver->record.SeenPort).toUInt())};
}

// ---- Agent -------------------------------------------------------------------------

Agent::Agent(QString name, QString ns) : name_(std::move(name)), ns_(std::move(ns)) {}

Agent::~Agent()
{
    stop();
}

// Standard output feeds readOut; standard error goes only into the transcript with a "stderr: "
// prefix and never becomes a parsed line. Start failure is not reported here; it shows as
// running() being false.
void Agent::start(const QStringList& program, const QProcessEnvironment& environment)
{
    process_ = std::make_unique<QProcess>();
    dieWithParent(*process_);
    process_->setProcessEnvironment(environment);
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { readOut(); });
    QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                     [this] { all_ += "stderr: " + process_->readAllStandardError(); });
    process_->start(program.front(), program.mid(1));
}

// Asks the agent to quit over standard input with 1 s of grace, then kills and waits up to 3 s.
// Remaining output is drained into lines and transcript before the process is dropped, so a second
// call returns at once.
void Agent::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->write("quit\n");
        if (!process_->waitForFinished(1000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    readOut();
    all_ += process_->readAllStandardError();
    process_.reset();
}

bool Agent::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

void Agent::command(const QString& line)
{
    // Echoed into the transcript even with no process, so a failure transcript shows every command
    // that was sent.
    all_ += "> " + line.toUtf8() + "\n";
    if (process_)
        process_->write(line.toUtf8() + "\n");
}

void Agent::readOut()
{
    if (!process_)
        return;
    const QByteArray bytes = process_->readAllStandardOutput();
    all_ += bytes;
    pending_ += bytes;
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
        lines_.push_back(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
}

// Matching lines in order of arrival, judged by their first field.
std::vector<QStringList> Agent::linesOf(const QString& kind) const
{
    std::vector<QStringList> r;
    for (const QStringList& l : lines_)
        if (!l.isEmpty() && l.front() == kind)
            r.push_back(l);
    return r;
}

std::string Agent::transcript() const
{
    return "---- " + name_.toStdString() + " in " + ns_.toStdString() + "\n" + all_.toStdString();
}

// The last signedin or signedout line decides; with neither, false.
bool Agent::signedIn() const
{
    bool in = false;
    for (const QStringList& l : lines_) {
        if (l.value(0) == QLatin1String("signedin"))
            in = true;
        else if (l.value(0) == QLatin1String("signedout"))
            in = false;
    }
    return in;
}

QString Agent::state() const
{
    const auto s = linesOf(QStringLiteral("state"));
    // Field 2 of the latest state line, empty before any; page() below reads field 3 of the same
    // line.
    return s.empty() ? QString() : s.back().value(2);
}

QString Agent::page() const
{
    const auto s = linesOf(QStringLiteral("state"));
    return s.empty() ? QString() : s.back().value(3);
}

// Returns field 4 of the first state line at or after `from` naming the state. Starting from a
// mark taken before a command keeps an earlier call's states from counting.
std::optional<std::int64_t> Agent::stateAt(const QString& state, std::size_t from) const
{
    for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].value(0) == QLatin1String("state") && lines_[i].value(2) == state)
            return lines_[i].value(4).toLongLong();
    return std::nullopt;
}

bool Agent::everIn(const QString& state, std::size_t from) const
{
    return stateAt(state, from).has_value();
}

// Field 1 is the address, field 2 the port, and the address counts as a LAN one only when field 3
// is exactly "1".
std::vector<MediaEvent> Agent::media(std::size_t from) const
{
    std::vector<MediaEvent> r;
    for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].value(0) == QLatin1String("media"))
            r.push_back({lines_[i].value(1), static_cast<quint16>(lines_[i].value(2).toUInt()),
                         lines_[i].value(3) == QLatin1String("1")});
    return r;
}

QStringList Agent::notices(std::size_t from) const
{
    QStringList r;
    for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].value(0) == QLatin1String("notice"))
            r.append(lines_[i].mid(1).join(QLatin1Char(' ')));
    return r;
}

QStringList Agent::callIds(std::size_t from) const
{
    QStringList r;
    for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].value(0) == QLatin1String("call"))
            r.append(lines_[i].value(1));
    return r;
}

std::optional<std::int64_t> Agent::acceptedAt(std::size_t from) const
{
    for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].value(0) == QLatin1String("accepted"))
            return lines_[i].value(1).toLongLong();
    return std::nullopt;
}

// Latest status reported for the user, names compared without case; empty when none was reported.
QString Agent::presenceOf(const QString& user) const
{
    QString status;
    for (const QStringList& l : lines_)
        if (l.value(0) == QLatin1String("presence") && l.value(1).compare(user, Qt::CaseInsensitive) == 0)
            status = l.value(2);
    return status;
}

bool Agent::waitSignedIn(std::chrono::milliseconds timeout)
{
    return spinUntil([this] { return signedIn(); }, timeout);
}

bool Agent::waitState(const QString& state, std::chrono::milliseconds timeout, std::size_t from)
{
    return spinUntil([&] { return stateAt(state, from).has_value(); }, timeout);
}

bool Agent::waitOnline(const QString& user, std::chrono::milliseconds timeout)
{
    return spinUntil(
        [&] {
            const QString s = presenceOf(user);
            // Any reported status but Offline counts; no report at all does not.
            return !s.isEmpty() && s != QLatin1String("Offline");
        },
        timeout);
}

std::optional<Flow> Agent::flow(std::chrono::milliseconds timeout)
{
    // Marked before the command so only the answer to this request is read. The first flow line
    // ends the wait: three fields give sent and received counters, any other shape and a timeout
    // give nullopt.
    const std::size_t from = lines_.size();
    command(QStringLiteral("flow"));
    std::optional<Flow> result;
    spinUntil(
        [&] {
            for (std::size_t i = from; i < lines_.size(); ++i) {
                if (lines_[i].value(0) != QLatin1String("flow"))
                    continue;
                // "flow none" while no channel runs
                if (lines_[i].size() == 3)
                    result = Flow{lines_[i].value(1).toULongLong(), lines_[i].value(2).toULongLong()};
                return true;
            }
            return false;
        },
        timeout);
    return result;
}

// ---- NatRig ------------------------------------------------------------------------

NatRig::NatRig() : prefix_(QStringLiteral("oskelnat%1-").arg(::getpid()))
{
    // Stale namespaces go first so that names from a dead process with the same pid cannot clash
    // with the ones made here.
    removeStaleNamespaces();
    if (!dir_.isValid()) {
        fail("no temporary folder");
        return;
    }
    pub_ = newNamespace(QStringLiteral("pub"));
    // The public bridge carries the server address in a /24; each router's WAN veth joins it as a
    // port.
    ip({QStringLiteral("-n"), pub_, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("br0"),
        QStringLiteral("type"), QStringLiteral("bridge")});
    ip({QStringLiteral("-n"), pub_, QStringLiteral("addr"), QStringLiteral("add"), serverAddress() + "/24",
        QStringLiteral("dev"), QStringLiteral("br0")});
    ip({QStringLiteral("-n"), pub_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("br0"),
        QStringLiteral("up")});
}

NatRig::~NatRig()
{
    // Agents are stopped first by their destructors, then the server gets SIGTERM with a kill
    // fallback, then namespaces go in reverse order of creation, the public one last.
    agents_.clear();
    if (server_) {
        server_->terminate();
        if (!server_->waitForFinished(3000)) {
            server_->kill();
            server_->waitForFinished(3000);
        }
        server_.reset();
    }
    // Deleting a namespace deletes its veth ends, bridges and rules with it.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it)
        runProgram({kIp, QStringLiteral("netns"), QStringLiteral("del"), *it}, {});
}

void NatRig::fail(const std::string& what)
{
    // Only the first failure is kept, since later ones usually follow from it.
    if (error_.empty())
        error_ = what;
}

// Once an error is recorded every later command is skipped and returns false, so a chain of ip
// calls stops at the first failure. out is filled even when the program fails.
bool NatRig::run(const QStringList& program, const QByteArray& input, QByteArray* out)
{
    if (!error_.empty())
        return false;
    const Ran r = runProgram(program, input);
    if (out)
        *out = r.out;
    if (!r.ok)
        fail(program.join(' ').toStdString() + ": " + r.out.trimmed().toStdString());
    return r.ok;
}

bool NatRig::ip(const QStringList& args)
{
    return run(QStringList{kIp} + args);
}

bool NatRig::inNs(const QString& ns, const QStringList& program, const QByteArray& input)
{
    return run(QStringList{kIp, QStringLiteral("netns"), QStringLiteral("exec"), ns} + program, input);
}

bool NatRig::nft(const QString& ns, const QString& script)
{
    // The script goes to nft on standard input through "-f -".
    return inNs(ns, {kNft, QStringLiteral("-f"), QStringLiteral("-")}, script.toUtf8());
}

QString NatRig::newNamespace(const QString& role)
{
    const QString ns = prefix_ + role;
    // On failure the name is still returned but not recorded, so the destructor does not try to
    // delete it.
    if (!ip({QStringLiteral("netns"), QStringLiteral("add"), ns}))
        return ns;
    namespaces_.push_back(ns);
    // Loopback up, so the server and the agent on the public side can use 127.0.0.1.
    ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
        QStringLiteral("up")});
    return ns;
}

int NatRig::addRouter(const RouterOptions& options)
{
    const int r = static_cast<int>(routers_.size());
    const QString ns = newNamespace(QStringLiteral("r%1").arg(r));
    routers_.push_back({ns, 0});
    const QString port = QStringLiteral("r%1").arg(r);
    // WAN: a veth whose other end is a port of the public bridge.
    ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("wan"),
        QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), port,
        QStringLiteral("netns"), pub_});
    ip({QStringLiteral("-n"), pub_, QStringLiteral("link"), QStringLiteral("set"), port, QStringLiteral("master"),
        QStringLiteral("br0"), QStringLiteral("up")});
    ip({QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"), routerPublicAddress(r) + "/24",
        QStringLiteral("dev"), QStringLiteral("wan")});
    ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("wan"),
        QStringLiteral("up")});
    // LAN: a bridge, one veth port per client.
    ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("lan"),
        QStringLiteral("type"), QStringLiteral("bridge")});
    ip({QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"),
        QStringLiteral("198.18.%1.1/24").arg(r + 1), QStringLiteral("dev"), QStringLiteral("lan")});
    ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lan"),
        QStringLiteral("up")});
    // The redirect needs a shell; run inside the router's namespace, it turns on forwarding there
    // only.
    inNs(ns, {kSh, QStringLiteral("-c"), QStringLiteral("echo 1 > /proc/sys/net/ipv4/ip_forward")});

    // Masquerading, and the firewall of a home router: what comes from the WAN for the
    // router itself is dropped unless it answers something the router sent. Dropped before
    // connection tracking confirms it, such a packet leaves no entry behind; an entry it
    // left would take the port that a client's later mapping to the same peer keeps.
    QString rules = QStringLiteral("table ip nat {\n"
                                   "  chain postrouting {\n"
                                   "    type nat hook postrouting priority srcnat;\n"
                                   "    oifname \"wan\" masquerade%1\n"
                                   "  }\n"
                                   "}\n"
                                   "table ip firewall {\n"
                                   "  chain input {\n"
                                   "    type filter hook input priority filter;\n"
                                   "    iifname \"wan\" ct state new drop\n"
                                   "  }\n"
                                   "}\n")
                        .arg(options.randomMapping ? QStringLiteral(" random") : QString());
    // Each forwarded packet is dropped with probability lossPercent/100, on each direction
    // separately: 20 drops about one in five inbound and one in five outbound. arg fills both %1
    // markers. Traffic to the router itself is not affected.
    if (options.lossPercent > 0)
        rules += QStringLiteral("table ip loss {\n"
                                "  chain forward {\n"
                                "    type filter hook forward priority filter;\n"
                                "    iifname \"wan\" numgen random mod 100 < %1 drop\n"
                                "    oifname \"wan\" numgen random mod 100 < %1 drop\n"
                                "  }\n"
                                "}\n")
                     .arg(options.lossPercent);
    // With random the router picks a fresh source port for each mapping instead of keeping the
    // client's; all tables load in one nft run.
    nft(ns, rules);
    return r;
}

QString NatRig::routerNamespace(int router) const
{
    // at() throws std::out_of_range for an index addRouter never returned.
    return routers_.at(static_cast<std::size_t>(router)).ns;
}

QString NatRig::routerPublicAddress(int router) const
{
    // Computed from the index alone, without checking that the router exists.
    return QStringLiteral("198.18.0.%1").arg(11 + router);
}

QString NatRig::addClient(int router)
{
    Router& rt = routers_.at(static_cast<std::size_t>(router));
    const int c = rt.clients++;
    const QString ns = newNamespace(QStringLiteral("r%1c%2").arg(router).arg(c));
    const QString address = QStringLiteral("198.18.%1.%2").arg(router + 1).arg(11 + c);
    clientAddresses_.emplace_back(ns, address);
    const QString port = QStringLiteral("c%1").arg(c);
    ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("eth0"),
        QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), port,
        QStringLiteral("netns"), rt.ns});
    ip({QStringLiteral("-n"), rt.ns, QStringLiteral("link"), QStringLiteral("set"), port, QStringLiteral("master"),
        QStringLiteral("lan"), QStringLiteral("up")});
    ip({QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"), address + "/24", QStringLiteral("dev"),
        QStringLiteral("eth0")});
    ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"),
        QStringLiteral("up")});
    ip({QStringLiteral("-n"), ns, QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
        QStringLiteral("via"), QStringLiteral("198.18.%1.1").arg(router + 1)});
    return ns;
}

QString NatRig::clientAddress(const QString& ns) const
{
    for (const auto& [n, a] : clientAddresses_)
        if (n == ns)
            return a;
    // The public namespace answers with the server address; an unknown namespace gives an empty
    // string.
    return ns == pub_ ? serverAddress() : QString();
}

// Drops TCP from the server's port forwarded through each router, stalling server-to-client TCP
// while client-to-server TCP still passes; held segments are resent by TCP after release. Priority
// filter - 1 puts the rule ahead of the other filter chains on the same hook. Releasing deletes
// the table, so it must follow a hold; routers added after holding are not held, and an agent in
// the public namespace is never affected.
void NatRig::holdServerTcp(bool hold)
{
    for (const Router& r : routers_) {
        if (hold)
            nft(r.ns, QStringLiteral("table ip hold {\n"
                                     "  chain forward {\n"
                                     "    type filter hook forward priority filter - 1;\n"
                                     "    ip saddr %1 tcp sport %2 drop\n"
                                     "  }\n"
                                     "}\n")
                          .arg(serverAddress())
                          .arg(kServerTcpPort));
        else
            nft(r.ns, QStringLiteral("delete table ip hold\n"));
    }
}

// Writes a config with the class's port constants, adds each user through the server binary with
// the password on standard input, then starts the server in the public namespace with both output
// streams in server.log. Skipped entirely after an earlier error.
void NatRig::startServer(const std::vector<std::pair<QString, QString>>& users)
{
    if (!error_.empty())
        return;
    const QString config = dir_.filePath(QStringLiteral("server/config.ini"));
    QDir().mkpath(dir_.filePath(QStringLiteral("server")));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) {
        fail("cannot write " + config.toStdString());
        return;
    }
    f.write(QStringLiteral("[Server Info]\ntcpServer=%1\nftpServer=7416\nudpServer=%2\nEncryptMsg=0\n"
                           "SessionBytesPerSecond=0\nSessionStatusPerSecond=0\nInvitesPerSecond=0\n")
                .arg(kServerTcpPort)
                .arg(kServerUdpPort)
                .toUtf8());
    f.close();
    for (const auto& [user, password] : users)
        run({QStringLiteral(OSKEL_SERVER_BIN), QStringLiteral("--config"), config, QStringLiteral("user"),
             QStringLiteral("add"), user, QStringLiteral("--first"), user, QStringLiteral("--rights"),
             QStringLiteral("11111111")},
            password.toUtf8() + "\n");
    if (!error_.empty())
        return;

    server_ = std::make_unique<QProcess>();
    dieWithParent(*server_);
    server_->setStandardOutputFile(dir_.filePath(QStringLiteral("server/server.log")));
    server_->setStandardErrorFile(dir_.filePath(QStringLiteral("server/server.log")), QIODevice::Append);
    server_->start(kIp, {QStringLiteral("netns"), QStringLiteral("exec"), pub_, QStringLiteral(OSKEL_SERVER_BIN),
                         QStringLiteral("--config"), config, QStringLiteral("--headless"),
                         QStringLiteral("--log-level"), QStringLiteral("debug")});
    // Up once its TCP port takes a connection from inside the public namespace.
    const bool up = spinUntil(
        [this] {
            // A server that has exited ends the wait at once; the check after the loop turns that
            // into a failure with the log.
            if (server_->state() == QProcess::NotRunning)
                return true;
            const int fd = socketIn(pub_, SOCK_STREAM);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kServerTcpPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0)
                ::close(fd);
            // The pause keeps failed attempts from running every 10 ms timer tick while the server
            // starts.
            if (!connected)
                std::this_thread::sleep_for(20ms);
            return connected;
        },
        10s);
    if (!up || server_->state() == QProcess::NotRunning)
        fail("OskelServer did not come up:\n" + serverLog());
}

std::string NatRig::serverLog() const
{
    QFile f(dir_.filePath(QStringLiteral("server/server.log")));
    // An unreadable log gives an empty string.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

Agent& NatRig::startAgent(const QString& ns, const QString& user, const QString& password)
{
    auto agent = std::make_unique<Agent>(user, ns);
    const QString server = ns == pub_ ? QStringLiteral("127.0.0.1") : serverAddress();
    // The agent's own temporary folder lies in ours, so nothing outlives the rig.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir_.path());
    agent->start({kIp, QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral(OSKEL_CALL_AGENT_BIN),
                  QStringLiteral("--server"), server, QStringLiteral("--port"), QString::number(kServerTcpPort),
                  QStringLiteral("--user"), user, QStringLiteral("--password"), password},
                 env);
    agents_.push_back(std::move(agent));
    return *agents_.back();
}

std::string NatRig::transcripts() const
{
    std::string all;
    for (const auto& a : agents_)
        all += a->transcript() + "\n";
    // Read with runProgram directly, not run, so these dumps work even after an error and record
    // none.
    all += "---- server\n" + serverLog();
    // What the routers translated: their connection tracking tables.
    for (const Router& r : routers_) {
        const Ran table = runProgram({kIp, QStringLiteral("netns"), QStringLiteral("exec"), r.ns, QStringLiteral("cat"),
                                      QStringLiteral("/proc/net/nf_conntrack")},
                                     {});
        all += "---- connections tracked by " + r.ns.toStdString() + "\n" + table.out.toStdString();
    }
    return all;
}

} // namespace oskel::test::nat
