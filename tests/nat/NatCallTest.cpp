// Call set-up across address translation: two agents, the real server and nftables
// routers in network namespaces (NatRig). The rig's own behaviour comes first, since the
// call tests rest on it: the server sees a client at its router's address, a random
// mapping differs per destination, loss is what was asked for.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include <QCoreApplication>

#include "NatRig.h"

using namespace oskel::test::nat;

// Readable QStrings in failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");
const QString kAlicePassword = QStringLiteral("alice-pw");
const QString kBobPassword = QStringLiteral("bob-pw");

QString noPath(const QString& name)
{
    return QStringLiteral("The connection to %1 could not be made.").arg(name);
}

bool hasNotice(const Agent& a, const QString& text, std::size_t from = 0)
{
    for (const QString& n : a.notices(from))
        if (n.contains(text))
            return true;
    return false;
}

// A UDP socket in `ns`, bound to `address` (any when empty), closed at scope end.
class Udp {
public:
    Udp(const QString& ns, const QString& address = QStringLiteral("0.0.0.0"), quint16 port = 0)
        : fd_(socketIn(ns, SOCK_DGRAM))
    {
        bound_ = fd_ >= 0 && bindUdp(fd_, address, port);
    }
    ~Udp()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

class RigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = rigUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        rig = std::make_unique<NatRig>();
        ASSERT_EQ(rig->error(), "");
    }
    void TearDown() override
    {
        if (HasFailure() && rig)
            std::cerr << rig->transcripts() << std::endl;
        rig.reset();
    }

    std::unique_ptr<NatRig> rig;
};

// ---- the rig -----------------------------------------------------------------------

using NatRigTest = RigTest;

TEST_F(NatRigTest, ServerSeesEachClientAtItsRoutersAddressAndLansStayApart)
{
    const int r1 = rig->addRouter();
    const int r2 = rig->addRouter();
    const QString c1 = rig->addClient(r1);
    const QString c2 = rig->addClient(r2);
    rig->startServer({});
    ASSERT_EQ(rig->error(), "");

    for (const auto& [ns, expected] :
         {std::pair{c1, rig->routerPublicAddress(r1)}, std::pair{c2, rig->routerPublicAddress(r2)},
          std::pair{rig->publicNamespace(), QStringLiteral("127.0.0.1")}}) {
        Udp u(ns);
        ASSERT_TRUE(u.bound()) << ns.toStdString();
        const auto seen = probeRendezvous(u.fd(), ns == rig->publicNamespace() ? QStringLiteral("127.0.0.1")
                                                                               : NatRig::serverAddress());
        ASSERT_TRUE(seen) << ns.toStdString();
        EXPECT_EQ(seen->ip, expected) << ns.toStdString();
        EXPECT_NE(seen->port, 0);
    }

    // One LAN cannot reach the other directly: only translated paths exist.
    Udp from(c1);
    Udp to(c2, rig->clientAddress(c2), 40000);
    ASSERT_TRUE(from.bound() && to.bound());
    sendUdp(from.fd(), rig->clientAddress(c2), 40000, "hello");
    EXPECT_FALSE(receiveUdp(to.fd(), 300));
}

struct MappingCase {
    const char* name;
    bool random;
};
void PrintTo(const MappingCase& c, std::ostream* os)
{
    *os << c.name;
}

class NatRigMapping : public RigTest, public ::testing::WithParamInterface<MappingCase> {};

// The order of a hole punch: the peer's packet comes first and is filtered, then the
// client sends to the peer, and the peer's answers pass.
TEST_P(NatRigMapping, PeerGetsThroughOnlyAfterTheClientSentToIt)
{
    const int r = rig->addRouter({.randomMapping = GetParam().random});
    const QString c = rig->addClient(r);
    rig->startServer({});
    ASSERT_EQ(rig->error(), "");
    Udp client(c);
    Udp peer(rig->publicNamespace(), NatRig::serverAddress(), 40000);
    ASSERT_TRUE(client.bound() && peer.bound());

    const auto toServer = probeRendezvous(client.fd(), NatRig::serverAddress());
    ASSERT_TRUE(toServer);
    sendUdp(peer.fd(), rig->routerPublicAddress(r), toServer->port, "early");
    EXPECT_FALSE(receiveUdp(client.fd(), 300)) << "a mapping let in a stranger";

    ASSERT_TRUE(sendUdp(client.fd(), NatRig::serverAddress(), 40000, "hello"));
    const auto fromClient = receiveUdp(peer.fd(), 1000);
    ASSERT_TRUE(fromClient);
    EXPECT_EQ(fromClient->second.ip, rig->routerPublicAddress(r));
    // A plain router keeps the port of the client's first mapping for the next
    // destination (the early packet left nothing that takes it); a random one does not.
    if (GetParam().random)
        EXPECT_NE(fromClient->second.port, toServer->port);
    else
        EXPECT_EQ(fromClient->second.port, toServer->port);

    sendUdp(peer.fd(), fromClient->second.ip, fromClient->second.port, "answer");
    const auto answer = receiveUdp(client.fd(), 1000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, QByteArray("answer"));
}

INSTANTIATE_TEST_SUITE_P(Routers, NatRigMapping,
                         ::testing::Values(MappingCase{"plain", false}, MappingCase{"random", true}),
                         [](const auto& p) { return std::string(p.param.name); });

class NatRigLoss : public RigTest, public ::testing::WithParamInterface<int> {};

// How many of `n` datagrams from `from` reach `to` at `address`:`port`.
int delivered(const Udp& from, const Udp& to, const QString& address, quint16 port, int n)
{
    int got = 0;
    for (int i = 0; i < n; ++i) {
        sendUdp(from.fd(), address, port, QByteArray::number(i));
        if (i % 50 == 49 || i == n - 1)
            while (receiveUdp(to.fd(), 200))
                ++got;
    }
    return got;
}

TEST_P(NatRigLoss, LossDropsTheGivenShareEachWay)
{
    const int loss = GetParam();
    const int r = rig->addRouter({.lossPercent = loss});
    const QString c = rig->addClient(r);
    ASSERT_EQ(rig->error(), "");
    Udp client(c);
    Udp server(rig->publicNamespace(), NatRig::serverAddress(), 40000);
    ASSERT_TRUE(client.bound() && server.bound());

    // Outwards; the first datagram through also makes the mapping for the way back.
    const int n = 400;
    const int out = delivered(client, server, NatRig::serverAddress(), 40000, n);
    std::optional<std::pair<QByteArray, Seen>> mapped;
    for (int i = 0; i < 20 && !mapped; ++i) {
        sendUdp(client.fd(), NatRig::serverAddress(), 40000, "mapping");
        mapped = receiveUdp(server.fd(), 100);
    }
    ASSERT_TRUE(mapped);
    while (receiveUdp(server.fd(), 100)) {
    }
    const int in = delivered(server, client, mapped->second.ip, mapped->second.port, n);

    // Binomial with n = 400: the bounds lie more than five standard deviations out.
    const double expected = n * (100 - loss) / 100.0;
    const double slack = loss == 0 ? 0 : 45;
    for (const int got : {out, in}) {
        EXPECT_GE(got, expected - slack) << "out " << out << ", in " << in;
        EXPECT_LE(got, expected + slack) << "out " << out << ", in " << in;
    }
}

INSTANTIATE_TEST_SUITE_P(Routers, NatRigLoss, ::testing::Values(0, 20),
                         [](const auto& p) { return "loss" + std::to_string(p.param); });

// ---- calls -------------------------------------------------------------------------

class NatCallTest : public RigTest {
protected:
    // alice in `nsA`, bob in `nsB`, both signed in and seeing the other online.
    void signInPair(const QString& nsA, const QString& nsB)
    {
        rig->startServer({{kAlice, kAlicePassword}, {kBob, kBobPassword}});
        ASSERT_EQ(rig->error(), "");
        alice = &rig->startAgent(nsA, kAlice, kAlicePassword);
        bob = &rig->startAgent(nsB, kBob, kBobPassword);
        ASSERT_TRUE(alice->waitSignedIn(30s));
        ASSERT_TRUE(bob->waitSignedIn(30s));
        ASSERT_TRUE(alice->waitOnline(kBob, 30s));
        ASSERT_TRUE(bob->waitOnline(kAlice, 30s));
    }

    // `from` invites `to`, who accepts once asked; both reach InConversation.
    void callUp(Agent& from, Agent& to, std::chrono::milliseconds timeout = 10s)
    {
        const std::size_t fromMark = from.lines().size();
        const std::size_t toMark = to.lines().size();
        from.command(QStringLiteral("invite %1 voice").arg(to.name()));
        ASSERT_TRUE(to.waitState(QStringLiteral("Asked"), timeout, toMark));
        to.command(QStringLiteral("accept"));
        ASSERT_TRUE(to.waitState(QStringLiteral("InConversation"), timeout, toMark));
        ASSERT_TRUE(from.waitState(QStringLiteral("InConversation"), timeout, fromMark));
    }

    // Both sides' audio counters rise, sent and received, over one second.
    void expectFlowBothWays()
    {
        const auto a1 = alice->flow();
        const auto b1 = bob->flow();
        ASSERT_TRUE(a1 && b1) << "no running channel";
        spinFor(1s);
        const auto a2 = alice->flow();
        const auto b2 = bob->flow();
        ASSERT_TRUE(a2 && b2) << "no running channel";
        EXPECT_GT(a2->sent, a1->sent);
        EXPECT_GT(b2->sent, b1->sent);
        EXPECT_GT(a2->received, a1->received) << "alice receives no audio";
        EXPECT_GT(b2->received, b1->received) << "bob receives no audio";
    }

    Agent* alice = nullptr;
    Agent* bob = nullptr;
};

TEST_F(NatCallTest, AcrossTwoNatsMediaRunBetweenTheRoutersPublicAddresses)
{
    const int ra = rig->addRouter();
    const int rb = rig->addRouter();
    ASSERT_NO_FATAL_FAILURE(signInPair(rig->addClient(ra), rig->addClient(rb)));

    ASSERT_NO_FATAL_FAILURE(callUp(*alice, *bob));
    ASSERT_NO_FATAL_FAILURE(expectFlowBothWays());

    // Every media address either side took is the other's public mapping.
    for (const auto& [agent, peerRouter] : {std::pair{alice, rb}, std::pair{bob, ra}}) {
        const auto media = agent->media();
        ASSERT_FALSE(media.empty()) << agent->name().toStdString();
        for (const MediaEvent& m : media) {
            EXPECT_EQ(m.ip, rig->routerPublicAddress(peerRouter)) << agent->name().toStdString();
            EXPECT_NE(m.port, 0);
            EXPECT_FALSE(m.lan);
        }
    }
}

TEST_F(NatCallTest, OnOneLanMediaMoveToTheLanAddressesAndStayThere)
{
    const int r = rig->addRouter();
    const QString nsA = rig->addClient(r);
    const QString nsB = rig->addClient(r);
    ASSERT_NO_FATAL_FAILURE(signInPair(nsA, nsB));

    ASSERT_NO_FATAL_FAILURE(callUp(*alice, *bob));
    // Late copies of the handshake keep coming for up to 4 s: none may move media back.
    spinFor(4500ms);
    ASSERT_NO_FATAL_FAILURE(expectFlowBothWays());

    for (const auto& [agent, peerAddress] :
         {std::pair{alice, rig->clientAddress(nsB)}, std::pair{bob, rig->clientAddress(nsA)}}) {
        const auto media = agent->media();
        ASSERT_FALSE(media.empty()) << agent->name().toStdString();
        EXPECT_EQ(media.back().ip, peerAddress) << agent->name().toStdString();
        EXPECT_TRUE(media.back().lan) << agent->name().toStdString();
        bool onLan = false;
        for (const MediaEvent& m : media) {
            if (onLan) {
                EXPECT_TRUE(m.lan && m.ip == peerAddress)
                    << agent->name().toStdString() << " moved back to " << m.ip.toStdString() << ":" << m.port;
            }
            onLan = onLan || m.lan;
        }
    }
}

struct ServerMachineCase {
    const char* name;
    bool serverMachineInvites;
};
void PrintTo(const ServerMachineCase& c, std::ostream* os)
{
    *os << c.name;
}

class NatCallServerMachine : public NatCallTest, public ::testing::WithParamInterface<ServerMachineCase> {};

// alice runs on the server's machine and reaches it over 127.0.0.1; bob is behind a NAT.
TEST_P(NatCallServerMachine, CallWithTheServersMachineComesUpAndCarriesMedia)
{
    const int r = rig->addRouter();
    ASSERT_NO_FATAL_FAILURE(signInPair(rig->publicNamespace(), rig->addClient(r)));

    if (GetParam().serverMachineInvites)
        ASSERT_NO_FATAL_FAILURE(callUp(*alice, *bob));
    else
        ASSERT_NO_FATAL_FAILURE(callUp(*bob, *alice));
    ASSERT_NO_FATAL_FAILURE(expectFlowBothWays());
}

INSTANTIATE_TEST_SUITE_P(Calls, NatCallServerMachine,
                         ::testing::Values(ServerMachineCase{"BehindNatInvites", false},
                                           ServerMachineCase{"ServerMachineInvites", true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct RandomMappingCase {
    const char* name;
    bool inviterRandom;
};
void PrintTo(const RandomMappingCase& c, std::ostream* os)
{
    *os << c.name;
}

class NatCallRandomMapping : public NatCallTest, public ::testing::WithParamInterface<RandomMappingCase> {};

TEST_P(NatCallRandomMapping, CallFailsCleanlyOnBothSides)
{
    const int ra = rig->addRouter({.randomMapping = GetParam().inviterRandom});
    const int rb = rig->addRouter({.randomMapping = !GetParam().inviterRandom});
    ASSERT_NO_FATAL_FAILURE(signInPair(rig->addClient(ra), rig->addClient(rb)));

    alice->command(QStringLiteral("invite bob voice"));
    ASSERT_TRUE(bob->waitState(QStringLiteral("Asked"), 10s));
    bob->command(QStringLiteral("accept"));
    const bool ended = spinUntil(
        [&] {
            return alice->state() == QLatin1String("Idle") && bob->state() == QLatin1String("Idle") &&
                   hasNotice(*alice, noPath(kBob)) && hasNotice(*bob, noPath(kAlice));
        },
        10s);
    EXPECT_TRUE(ended) << "alice " << alice->state().toStdString() << ", bob " << bob->state().toStdString();
    // Nobody starts ringing again from late copies of the handshake.
    spinFor(1500ms);
    for (Agent* a : {alice, bob}) {
        EXPECT_TRUE(hasNotice(*a, noPath(a == alice ? kBob : kAlice))) << a->name().toStdString();
        EXPECT_EQ(a->state(), QStringLiteral("Idle")) << a->name().toStdString();
        EXPECT_EQ(a->page(), QStringLiteral("memberlist")) << a->name().toStdString();
        EXPECT_FALSE(a->everIn(QStringLiteral("InConversation"))) << a->name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, NatCallRandomMapping,
                         ::testing::Values(RandomMappingCase{"InvitersRouter", true},
                                           RandomMappingCase{"AcceptorsRouter", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(NatCallTest, WithLossBothWaysEveryCallOfABatchComesUp)
{
    const int ra = rig->addRouter({.lossPercent = 20});
    const int rb = rig->addRouter({.lossPercent = 20});
    ASSERT_NO_FATAL_FAILURE(signInPair(rig->addClient(ra), rig->addClient(rb)));

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        ASSERT_NO_FATAL_FAILURE(callUp(*alice, *bob, 30s));
        // Both hang up, so that an end lost on the way cannot spill into the next call.
        const std::size_t aMark = alice->lines().size();
        const std::size_t bMark = bob->lines().size();
        alice->command(QStringLiteral("hangup"));
        bob->command(QStringLiteral("hangup"));
        ASSERT_TRUE(alice->waitState(QStringLiteral("Idle"), 15s, aMark));
        ASSERT_TRUE(bob->waitState(QStringLiteral("Idle"), 15s, bMark));
    }
}

TEST_F(NatCallTest, CrossedInvitationsEndWithoutRingingOrMismatchedCall)
{
    const int ra = rig->addRouter();
    const int rb = rig->addRouter();
    ASSERT_NO_FATAL_FAILURE(signInPair(rig->addClient(ra), rig->addClient(rb)));

    // Both invite while neither has heard of the other's invitation: the server's relay
    // over TCP is held until both are calling.
    rig->holdServerTcp(true);
    ASSERT_EQ(rig->error(), "");
    alice->command(QStringLiteral("invite bob voice"));
    bob->command(QStringLiteral("invite alice voice"));
    ASSERT_TRUE(alice->waitState(QStringLiteral("Calling"), 5s));
    ASSERT_TRUE(bob->waitState(QStringLiteral("Calling"), 5s));
    rig->holdServerTcp(false);
    ASSERT_EQ(rig->error(), "");

    // Each takes the other's call id.
    ASSERT_TRUE(spinUntil([&] { return alice->callIds().size() >= 2 && bob->callIds().size() >= 2; }, 15s))
        << "alice's ids " << alice->callIds().join(' ').toStdString() << ", bob's "
        << bob->callIds().join(' ').toStdString();
    EXPECT_EQ(alice->callIds().back(), bob->callIds().front());
    EXPECT_EQ(bob->callIds().back(), alice->callIds().front());
    ASSERT_TRUE(alice->waitState(QStringLiteral("Asked"), 5s));

    const std::size_t aMark = alice->lines().size();
    alice->command(QStringLiteral("accept"));
    // Bob answers the acceptance of a call he no longer holds with an end: alice is back
    // on the member page and told so.
    EXPECT_TRUE(
        spinUntil([&] { return alice->state() == QLatin1String("Idle") && !alice->notices(aMark).isEmpty(); }, 10s))
        << "alice " << alice->state().toStdString();
    EXPECT_EQ(alice->page(), QStringLiteral("memberlist"));
    // Nobody is left ringing.
    EXPECT_TRUE(spinUntil(
        [&] { return alice->state() == QLatin1String("Idle") && bob->state() == QLatin1String("Idle"); }, 15s))
        << "alice " << alice->state().toStdString() << ", bob " << bob->state().toStdString();
    spinFor(1s);
    for (Agent* a : {alice, bob}) {
        EXPECT_EQ(a->state(), QStringLiteral("Idle")) << a->name().toStdString();
        EXPECT_FALSE(a->everIn(QStringLiteral("InConversation"))) << a->name().toStdString();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
