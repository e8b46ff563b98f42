// The UDP endpoint: ports, address probes, receive dispatch and unknown calls.

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/session/UdpEndpoint.h"
#include "protocol/Datagram.h"
#include "protocol/MessageBuilder.h"

namespace oskel::test {
namespace {

using namespace std::chrono_literals;
using protocol::AVStage;
using protocol::TAVInviteRecord;

// Sends the bytes as one datagram to the given port on the loopback address. The result of the
// write is not checked, so each test judges delivery only by how the client reacts.
void sendTo(QUdpSocket& s, const std::vector<std::uint8_t>& d, quint16 port)
{
    s.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()), QHostAddress::LocalHost,
                    port);
}

// Two clients given the same four-port range bind in the order they are built, each taking the
// lowest port not yet held. A third client whose range holds only the two ports already taken gets
// no socket and one warning box.
TEST(UdpTest, two_cores_take_the_two_lowest_free_ports_of_the_range)
{
    const quint16 first = freePort(SOCK_DGRAM);
    const auto range = [first](client::SessionOptions& o) {
        o.udpPortFirst = first;
        o.udpPortLast = static_cast<quint16>(first + 3);
    };
    // a is built first and takes first; b then finds first busy and takes first + 1.
    ClientUnderTest a(range);
    ClientUnderTest b(range);
    EXPECT_EQ(a->state().LocalUdpPort, first);
    EXPECT_EQ(b->state().LocalUdpPort, first + 1);
    // Binding succeeded, so no notice box was raised for a.
    EXPECT_TRUE(a.boxes.empty());

    // A range that is all taken: the warning, and the client runs on without UDP.
    ClientUnderTest c([&](client::SessionOptions& o) {
        // c's range covers only first and first + 1, both held by a and b, so it has no port left
        // to bind.
        o.udpPortFirst = first;
        o.udpPortLast = static_cast<quint16>(first + 1);
    });
    EXPECT_FALSE(c->udp().isBound());
    ASSERT_EQ(c.boxes.size(), 1u);
    EXPECT_EQ(c.boxes[0].kind, client::UserNotices::BoxKind::Warning);
    EXPECT_EQ(c.boxes[0].text, "The UDP client could not be started. Some functions may not work.");
}

// A fake rendezvous: the test answers the probes itself with the fields it chooses.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port. The sign-in reply then names that port as the
        // rendezvous port for every probed address.
        ASSERT_TRUE(rendezvous.bind(QHostAddress::AnyIPv4, 0)); // loopback 127.0.0.x all reach it
        // Pins the client's own addresses, so the SameAddr checks and ownAddressList below give
        // fixed results.
        client->udp().setOwnAddressSource([] { return QStringList{"10.9.9.9", "192.168.1.7"}; });
        client.signIn(fake.port(), "me", "pw");
        ASSERT_TRUE(fake.waitForClient());
        // The sign-in reply carries the rendezvous port and three server addresses, one per line.
        // The client probes each of them.
        fake.send(sucLog(directoryLine("me"), "me\tOnline\r\n", rendezvous.localPort(),
                         "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n"));
        ASSERT_TRUE(client.waitSignedIn());
    }
    // The next probe's record and its source.
    std::optional<protocol::TCServerRecord> nextProbe(quint16* port)
    {
        // Returns nullopt when nothing arrives in time or the datagram is not a CServer datagram.
        // *port is written only once a datagram has been received.
        if (!waitUntil([&] { return rendezvous.hasPendingDatagrams(); }))
            return std::nullopt;
        const QNetworkDatagram d = rendezvous.receiveDatagram();
        *port = static_cast<quint16>(d.senderPort());
        const QByteArray b = d.data();
        const auto p = protocol::parseDatagram(
            std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())));
        if (!p || !std::holds_alternative<protocol::CServerDatagram>(*p))
            return std::nullopt;
        return std::get<protocol::CServerDatagram>(*p).record;
    }

    FakeServer fake;
    ClientUnderTest client;
    QUdpSocket rendezvous;
};

TEST_F(ProbeTest, probe_answers_set_answered_and_same_addr)
{
    // One probe per listed address, in list order.
    std::vector<std::string> probed;
    quint16 clientPort = 0;
    for (int i = 0; i < 3; ++i) {
        const auto p = nextProbe(&clientPort);
        ASSERT_TRUE(p);
        probed.push_back(p->ServerAddr);
    }
    EXPECT_EQ(probed, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    // The probes leave from the client's bound UDP port, and that port is where the answers below
    // are sent.
    ASSERT_EQ(clientPort, client->state().LocalUdpPort);
    ASSERT_EQ(client->udp().serverIPs().size(), 3u);

    struct Case {
        std::string serverAddr;
        std::string seenIp;
        int seenPort;
        bool answered127_1;
        bool same127_1;
        bool answered10;
        bool same10;
    };
    const int own = clientPort;
    const Case cases[] = {
        {"127.0.0.1", "10.9.9.9", own, true, true, false, false},      // one of our addresses, our port
        {"127.0.0.1", "10.9.9.9", own + 1, true, false, false, false}, // our address, another port
        {"127.0.0.3", "203.0.113.5", own, true, false, true, false},   // translated
        {"127.0.0.9", "10.9.9.9", own, true, false, true, false},      // not listed: nothing changes
        {"127.0.0.3", "192.168.1.7", own, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverAddr + " saw " + c.seenIp + ":" + std::to_string(c.seenPort));
        protocol::TCServerRecord r;
        r.ServerAddr = c.serverAddr;
        r.SeenIP = c.seenIp;
        r.SeenPort = std::to_string(c.seenPort);
        // The dropped count is taken before each answer, so a well-formed answer that the client
        // rejected would show up as a rise.
        const auto answers = client->udp().dropped();
        sendTo(rendezvous, protocol::buildCServerDatagram(r), clientPort);
        // No signal marks an answer as handled, so the event loop runs for a fixed time before the
        // flags are read.
        spin(100ms);
        EXPECT_EQ(client->udp().dropped(), answers);
        const auto& ips = client->udp().serverIPs();
        EXPECT_EQ(ips[0].Answered, c.answered127_1);
        EXPECT_EQ(ips[0].SameAddr, c.same127_1);
        EXPECT_FALSE(ips[1].Answered);
        EXPECT_EQ(ips[2].Answered, c.answered10);
        EXPECT_EQ(ips[2].SameAddr, c.same10);
    }
    // The relay address: the first answered entry that is not SameAddr, else the TCP server.
    EXPECT_EQ(client->udp().relayAddress("127.0.0.1"), "127.0.0.1"); // entry 0: answered, not same
    EXPECT_EQ(client->udp().ownAddressList(), QString("10.9.9.9:%1;192.168.1.7:%1;").arg(client->state().LocalUdpPort));
}

// Five datagrams, each broken in its own way, must each raise the dropped count by exactly one.
TEST_F(ProbeTest, malformed_and_misaddressed_datagrams_are_dropped)
{
    const quint16 port = static_cast<quint16>(client->state().LocalUdpPort);
    std::vector<std::vector<std::uint8_t>> bad;
    bad.push_back(std::vector<std::uint8_t>(10, 0)); // shorter than a header
    auto unknown = protocol::buildCServerDatagram({});
    unknown[1] = 'X'; // "Xserver"
    bad.push_back(unknown);
    auto shortInvite = protocol::buildAVInviteDatagram({});
    shortInvite.resize(100); // record cut off
    bad.push_back(shortInvite);
    auto audio = *protocol::buildAudioDatagram("{call}", std::vector<std::uint8_t>(60, 1));
    audio.resize(audio.size() - 20); // payload shorter than announced
    bad.push_back(audio);
    TAVInviteRecord wrongCase;
    wrongCase.ToID = "ME"; // addressed to "ME", we are "me"
    wrongCase.setStage(AVStage::avsAccept);
    bad.push_back(protocol::buildAVInviteDatagram(wrongCase));
    for (const auto& d : bad)
        sendTo(rendezvous, d, port);
    // Waiting for the exact count and then spinning shows that the count reaches five and stays
    // there, with no late extra drops.
    EXPECT_TRUE(waitUntil([&] { return client->udp().dropped() == bad.size(); }));
    spin(100ms);
    EXPECT_EQ(client->udp().dropped(), bad.size());
}

// Anna and bob both sign in to a real server. Bob's invitation records are collected, and peer
// sends hand-made records to anna as if they came from bob.
class UnknownCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Users are created through the server's command line before it starts. The password goes
        // in on stdin.
        ASSERT_EQ(server.cli({"user", "add", "anna", "--first", "Anna"}, "pw\n").status, 0);
        ASSERT_EQ(server.cli({"user", "add", "bob", "--first", "Bob"}, "pw\n").status, 0);
        server.start();
        ASSERT_TRUE(signInTogether(server.port(), {{anna, "anna", "pw"}, {bob, "bob", "pw"}}));
        QObject::connect(&bob->events(), &client::SessionEvents::invitationArrived,
                         [this](const TAVInviteRecord& r) { bobGot.push_back(r); });
        // Loopback only, on a port the system picks.
        ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    }

    ServerProcess server;
    ClientUnderTest anna;
    ClientUnderTest bob;
    std::vector<TAVInviteRecord> bobGot;
    QUdpSocket peer;
};

// Each record carries a call ID that anna has never seen. For the stages marked answered, anna
// replies with avsEnd, which reaches bob through the server with the sender and receiver swapped.
TEST_F(UnknownCallTest, records_for_unknown_calls_are_answered_with_avs_end_through_the_server)
{
    struct Case {
        const char* what;
        AVStage stage;
        bool direct; // straight to anna's UDP port, else relayed by the server over TCP
        bool answered;
    };
    const Case cases[] = {
        {"direct acceptance", AVStage::avsAccept, true, true},
        {"direct confirmation", AVStage::avsConfirm, true, true},
        {"direct confirmed", AVStage::avsConfirmed, true, true},
        {"direct open", AVStage::avsOpen, true, false},
        {"relayed invitation", AVStage::avsInvite, false, true},
        {"relayed acceptance", AVStage::avsAccept, false, true},
        {"relayed decline", AVStage::avsDecline, false, false},
        {"relayed end", AVStage::avsEnd, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAVInviteRecord r;
        // n runs from 0 to 7, so each case gets a fresh ID of the same length.
        r.CallID = "{00000000-0000-0000-0000-00000000000" + std::to_string(n++) + "}";
        r.FromID = "bob";
        r.FromName = "Bob";
        r.ToID = "anna";
        r.ToName = "Anna";
        r.setStage(c.stage);
        // Cleared before each send, so each case checks only its own reply.
        bobGot.clear();
        sendTo(peer, protocol::buildAVInviteDatagram(r),
               c.direct ? static_cast<quint16>(anna->state().LocalUdpPort) : anna->state().ServerUdpPort);
        if (c.answered) {
            ASSERT_TRUE(waitUntil([&] { return !bobGot.empty(); }));
            EXPECT_EQ(bobGot[0].stage(), AVStage::avsEnd);
            EXPECT_EQ(bobGot[0].CallID, r.CallID);
            EXPECT_EQ(bobGot[0].FromID, "anna");
            EXPECT_EQ(bobGot[0].ToID, "bob");
        } else {
            spin(300ms);
            EXPECT_TRUE(bobGot.empty());
        }
    }
}

} // namespace
} // namespace oskel::test
