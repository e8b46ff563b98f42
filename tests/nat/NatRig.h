#pragma once

// Calls across real network stacks: network namespaces joined by veth pairs and bridges,
// routers that translate addresses with nftables, the real OskelServer in a "public"
// namespace and call agents (oskel-call-agent) as clients behind the routers. Every
// address lies in 198.18.0.0/15:
//
//   public namespace   bridge 198.18.0.1/24: the server, agents "on the server's machine"
//   router r           WAN 198.18.0.(11+r) on that bridge, LAN bridge 198.18.(1+r).1/24,
//                      masquerading LAN -> WAN, optionally dropping at random
//   client c of r      198.18.(1+r).(11+c)/24, default route via its router
//
// Namespace names carry the pid of the process that made them. Everything is removed in
// the destructor: agents and server are stopped (they also die with this process), the
// namespaces (and with them the veths and rules) deleted, the temporary folder removed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace oskel::test::nat {

using namespace std::chrono_literals;

// Why the rig cannot run on this machine (not root, `ip netns add` or `nft` failing);
// empty when it can. Tried once per process.
std::string rigUnavailable();

// Runs the event loop until `done` or `timeout`; returns done().
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void spinFor(std::chrono::milliseconds time);

// CLOCK_MONOTONIC in milliseconds: the clock of the agents' time stamps.
std::int64_t monotonicMs();

// A socket of the given type (SOCK_DGRAM, SOCK_STREAM) made inside namespace `ns`: it
// stays there while this process uses it from its own namespace. -1 on failure.
int socketIn(const QString& ns, int type);

// Plain UDP for checks of the rig itself.
struct Seen {
    QString ip;
    quint16 port = 0;
};
bool bindUdp(int fd, const QString& address, quint16 port);
bool sendUdp(int fd, const QString& to, quint16 port, const QByteArray& bytes);
// The next datagram and where it came from, or nothing within `timeoutMs`.
std::optional<std::pair<QByteArray, Seen>> receiveUdp(int fd, int timeoutMs);
// A "cserver" probe to the server's rendezvous port: where the server saw it come from.
std::optional<Seen> probeRendezvous(int fd, const QString& server, int timeoutMs = 1000);

struct RouterOptions {
    // "masquerade random": every new destination gets a mapping of its own.
    bool randomMapping = false;
    // Percentage of forwarded packets dropped at random, each way.
    int lossPercent = 0;
};

struct MediaEvent {
    QString ip;
    quint16 port = 0;
    bool lan = false;
};

struct Flow {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};

// One oskel-call-agent process and what it printed.
class Agent {
public:
    Agent(QString name, QString ns);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    void start(const QStringList& program, const QProcessEnvironment& environment);
    // Stops the agent: "quit", then SIGKILL when it has not ended within a second.
    void stop();

    const QString& name() const { return name_; }
    const QString& ns() const { return ns_; }

    // A command line: invite USER voice|video, accept, decline, hangup, close, flow, quit.
    void command(const QString& line);

    // Every line printed so far, split into words.
    const std::vector<QStringList>& lines() const { return lines_; }
    // Lines whose first word is `kind`.
    std::vector<QStringList> linesOf(const QString& kind) const;
    // Its output, standard error included, for failure messages.
    std::string transcript() const;

    bool signedIn() const;
    // The state of the last "state" line, the page of the last "state" or "page" line;
    // empty before the first.
    QString state() const;
    QString page() const;
    // The time stamp of the first "state X" line after line number `from`, if any.
    std::optional<std::int64_t> stateAt(const QString& state, std::size_t from = 0) const;
    bool everIn(const QString& state, std::size_t from = 0) const;
    std::vector<MediaEvent> media(std::size_t from = 0) const;
    QStringList notices(std::size_t from = 0) const;
    // The call ids in the order they appeared.
    QStringList callIds(std::size_t from = 0) const;
    std::optional<std::int64_t> acceptedAt(std::size_t from = 0) const;
    // The status of `user` as the last "presence" line told it.
    QString presenceOf(const QString& user) const;

    bool waitSignedIn(std::chrono::milliseconds timeout = 15s);
    // Waits for a "state STATE" line after line number `from`.
    bool waitState(const QString& state, std::chrono::milliseconds timeout, std::size_t from = 0);
    bool waitOnline(const QString& user, std::chrono::milliseconds timeout = 10s);
    // Asks for the stand-in channel's counters; nullopt when no channel runs or no answer came.
    std::optional<Flow> flow(std::chrono::milliseconds timeout = 3s);

    bool running() const;

private:
    void readOut();

    QString name_;
    QString ns_;
    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    QByteArray all_;
    std::vector<QStringList> lines_;
};

class NatRig {
public:
    NatRig();
    ~NatRig();
    NatRig(const NatRig&) = delete;
    NatRig& operator=(const NatRig&) = delete;

    // Empty while every step so far worked; otherwise what failed first.
    const std::string& error() const { return error_; }

    QString publicNamespace() const { return pub_; }
    static QString serverAddress() { return QStringLiteral("198.18.0.1"); }
    static constexpr quint16 kServerTcpPort = 7412;
    static constexpr quint16 kServerUdpPort = 7418;

    // A router on the public bridge with a LAN of its own; returns its number.
    int addRouter(const RouterOptions& options = {});
    QString routerNamespace(int router) const;
    QString routerPublicAddress(int router) const;
    // A client namespace on the router's LAN; returns the namespace.
    QString addClient(int router);
    QString clientAddress(const QString& ns) const;

    // While held, the routers drop what the server sends over TCP to their LANs; TCP
    // sends it again after release (relayed invitations arrive late).
    void holdServerTcp(bool hold);

    // Adds the users (first name = id, every right) and starts the server.
    void startServer(const std::vector<std::pair<QString, QString>>& users);
    std::string serverLog() const;

    // An agent in namespace `ns`, signed in as `user`: on the public namespace it reaches
    // the server at 127.0.0.1, elsewhere at the server's public address.
    Agent& startAgent(const QString& ns, const QString& user, const QString& password);
    // The agents' and the server's output, for failure messages.
    std::string transcripts() const;

private:
    bool ip(const QStringList& args);
    bool inNs(const QString& ns, const QStringList& program, const QByteArray& input = {});
    bool run(const QStringList& program, const QByteArray& input = {}, QByteArray* out = nullptr);
    bool nft(const QString& ns, const QString& script);
    QString newNamespace(const QString& role);
    void fail(const std::string& what);

    struct Router {
        QString ns;
        int clients = 0;
    };

    QString prefix_;
    QString pub_;
    std::vector<QString> namespaces_;
    std::vector<Router> routers_;
    std::vector<std::pair<QString, QString>> clientAddresses_; // namespace, address
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> server_;
    std::vector<std::unique_ptr<Agent>> agents_;
    std::string error_;
};

} // namespace oskel::test::nat
