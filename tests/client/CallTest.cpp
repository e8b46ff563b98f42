// Calls between client cores through the real server on loopback: the state table of
// inviting, asking, accepting, declining and ending, the one-at-a-time rule, rights,
// time-outs, the media address and what media may touch a call.

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/media/Call.h"
#include "client/media/CallCore.h"
#include "client/media/StandInChannel.h"
#include "client/session/CallRendezvous.h"
#include "client/session/UdpEndpoint.h"
#include "protocol/Datagram.h"

namespace oskel::test {
namespace {

using namespace std::chrono_literals;
using client::Call;
using client::CallState;
using client::Conversation;
using protocol::AVStage;
using protocol::TAVInviteRecord;

client::CallTimings fastTimings()
{
    client::CallTimings t;
    t.ringMs = 100;
    t.repeatMs = 50;
    t.repeatForMs = 1000;
    t.noAnswerMs = 1500;
    t.pathMs = 900;
    return t;
}

// One client core with its calls; every call's channel is a stand-in that the test can see.
class CallPeer {
public:
    CallPeer() : calls(client->services(), client->rendezvous(), client.conversations())
    {
        // Only loopback: the own address list names 127.0.0.1.
        client->rendezvous().udp().setOwnAddressSource([] { return QStringList{QStringLiteral("127.0.0.1")}; });
        calls.setTimings(fastTimings());
        calls.setChannelFactory([this](client::MediaOut& out) {
            auto c = std::make_unique<client::StandInChannel>(out);
            c->setOpened(opened);
            channels.push_back(c.get());
            QObject::connect(c.get(), &QObject::destroyed, [this, p = c.get()] { std::erase(channels, p); });
            return c;
        });
    }

    Call* callWith(const QString& userId) { return calls.callOf(calls.conversationWith(userId)); }
    // The call of the open conversation with this user, if there is one.
    Call* existingCallWith(const QString& userId)
    {
        Conversation* c = client.conversations().registry().findOneToOne(userId);
        return c ? calls.findCall(c) : nullptr;
    }
    QStringList noticesWith(const QString& userId)
    {
        QStringList out;
        if (Conversation* c = client.conversations().registry().findOneToOne(userId))
            out = appended.value(c->serial());
        return out;
    }
    // Keeps what the conversation's view is given, notices among it.
    void watch(Conversation* c)
    {
        if (watched.contains(c->serial()))
            return;
        watched.insert(c->serial());
        QObject::connect(c, &Conversation::appended, [this, serial = c->serial()](const QString& text, const auto&) {
            appended[serial].append(text);
        });
    }
    bool noticed(const QString& userId, const QString& text)
    {
        for (const QString& line : noticesWith(userId))
            if (line.contains(text))
                return true;
        return false;
    }
    client::StandInChannel* channel() const { return channels.empty() ? nullptr : channels.back(); }
    quint16 udpPort() { return static_cast<quint16>(client->state().LocalUdpPort); }

    // Declared before the calls: the channels leave the list as the calls go.
    ClientUnderTest client;
    client::MediaChannel::Opened opened;
    QString user;
    std::vector<client::StandInChannel*> channels;
    QMap<std::uint64_t, QStringList> appended; // what each conversation's view appended
    QSet<std::uint64_t> watched;
    client::CallCore calls;
};

class CallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* u : {"anna", "bob", "carol"})
            ASSERT_EQ(server.cli({"user", "add", u, "--first", QString::fromLatin1(u).toUpper().toStdString()}, "pw\n")
                          .status,
                      0);
        ASSERT_EQ(server.cli({"user", "add", "vic", "--first", "VIC", "--rights", "10000000"}, "pw\n").status, 0);
        server.start();
    }

    void signIn(std::initializer_list<std::pair<CallPeer*, const char*>> peers)
    {
        for (auto& [peer, user] : peers) {
            peer->client.signIn(server.port(), QString::fromLatin1(user), QStringLiteral("pw"));
            peer->user = QString::fromLatin1(user);
            // Record every notice that conversations append.
            QObject::connect(&peer->client.conversations(), &client::ConversationCore::conversationOpened,
                             [p = peer](Conversation* c, bool) { p->watch(c); });
            QObject::connect(&peer->calls, &client::CallCore::callMade,
                             [p = peer](Call* call) { p->watch(&call->conversation()); });
        }
        for (auto& [peer, user] : peers)
            ASSERT_TRUE(peer->client.waitSignedIn()) << user;
    }

    // `from` calls `to`; returns when `to` is asked (its call), or nullptr.
    Call* ring(CallPeer& from, CallPeer& to, bool video)
    {
        from.callWith(to.user)->invite(video);
        Call* asked = nullptr;
        waitUntil([&] {
            asked = to.existingCallWith(from.user);
            return asked && asked->state() == CallState::Asked;
        });
        return asked && asked->state() == CallState::Asked ? asked : nullptr;
    }
    // `from` calls `to`, who accepts: true when both are in conversation.
    bool talk(CallPeer& from, CallPeer& to, bool video)
    {
        Call* asked = ring(from, to, video);
        if (!asked)
            return false;
        asked->accept();
        Call* calling = from.existingCallWith(to.user);
        return waitUntil([&] {
            return calling->state() == CallState::InConversation && asked->state() == CallState::InConversation;
        });
    }

    ServerProcess server;
};

TEST_F(CallTest, an_accepted_call_reaches_both_sides_with_media_both_ways)
{
    CallPeer anna, bob;
    signIn({{&anna, "anna"}, {&bob, "bob"}});
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "voice");
        bob.client.notices.clear();
        Call* asked = ring(anna, bob, video);
        ASSERT_TRUE(asked);
        Call* calling = anna.existingCallWith("bob");
        const QString page = video ? "video" : "audio";
        // The caller rings on the call's page; the invitee is asked, by name, with a balloon.
        EXPECT_EQ(calling->state(), CallState::Calling);
        EXPECT_EQ(calling->SidePage(), page);
        EXPECT_EQ(asked->SidePage(), "invite");
        EXPECT_EQ(asked->CallID, calling->CallID);
        const QString question = asked->question();
        EXPECT_TRUE(question.endsWith(video ? " would like to have a video conversation with you."
                                            : " would like to have a voice conversation with you."))
            << question.toStdString();
        EXPECT_FALSE(question.startsWith(" "));
        ASSERT_FALSE(bob.client.notices.empty());
        EXPECT_EQ(bob.client.notices.back().title, video ? "Video Invitation" : "Voice Invitation");
        EXPECT_EQ(bob.client.notices.back().text, question);
        EXPECT_EQ(bob.client.notices.back().seconds, 10);

        asked->accept();
        EXPECT_EQ(asked->state(), CallState::Accepted);
        EXPECT_EQ(asked->SidePage(), "invite");
        ASSERT_TRUE(waitUntil([&] {
            return calling->state() == CallState::InConversation && asked->state() == CallState::InConversation;
        }));
        EXPECT_EQ(asked->SidePage(), page);
        EXPECT_EQ(video ? calling->VideoActive : calling->VoiceActive, true);
        EXPECT_TRUE(anna.calls.AnyAVActive());
        // Each sends to the other's port; the stand-in channels hear each other.
        EXPECT_EQ(calling->MediaPort, bob.udpPort());
        EXPECT_EQ(asked->MediaPort, anna.udpPort());
        ASSERT_TRUE(anna.channel() && bob.channel());
        EXPECT_TRUE(
            waitUntil([&] { return anna.channel()->audioReceived() > 3 && bob.channel()->audioReceived() > 3; }));
        if (video) {
            EXPECT_TRUE(
                waitUntil([&] { return anna.channel()->videoReceived() > 0 && bob.channel()->videoReceived() > 0; }));
        }
        const QString started = video ? "Video conversation has started..." : "Voice conversation has started...";
        EXPECT_TRUE(anna.noticed("bob", started));
        EXPECT_TRUE(bob.noticed("anna", started));

        calling->hangUp();
        ASSERT_TRUE(waitUntil([&] { return asked->state() == CallState::Idle; }));
        EXPECT_TRUE(anna.channels.empty());
        EXPECT_TRUE(bob.channels.empty());
    }
    EXPECT_EQ(anna.calls.mediaDropped(), 0u);
}

// Every way a call ends, from each state, and what both sides are left with.
TEST_F(CallTest, every_end_leaves_both_sides_idle_on_the_member_page_with_its_notice)
{
    enum class Reach { Calling, Asked, Accepted, Talking };
    struct Case {
        const char* what;
        Reach reach;
        bool video;
        std::function<void(Call& anna, Call& bob)> act;
        const char* annaNotice; // in anna's conversation with bob
        const char* bobNotice;  // in bob's conversation with anna
    };
    const Case cases[] = {
        {"bob declines", Reach::Asked, false, [](Call&, Call& b) { b.decline(); },
         " has declined the invitation from you.", nullptr},
        {"bob closes the asking window", Reach::Asked, false, [](Call&, Call& b) { b.windowClosed(); },
         " has declined the invitation from you.", nullptr},
        {"anna stops calling", Reach::Asked, false, [](Call& a, Call&) { a.hangUp(); }, "Voice conversation has ended.",
         "Voice conversation has ended."},
        {"anna hangs up", Reach::Talking, false, [](Call& a, Call&) { a.hangUp(); }, "Voice conversation has ended.",
         "Voice conversation has ended."},
        {"bob hangs up a video call", Reach::Talking, true, [](Call&, Call& b) { b.hangUp(); },
         "Video conversation has ended.", "Video conversation has ended."},
        {"bob closes the talking window", Reach::Talking, false, [](Call&, Call& b) { b.windowClosed(); },
         "Voice conversation has ended.", "Voice conversation has ended."},
        {"anna closes the calling window", Reach::Asked, true, [](Call& a, Call&) { a.windowClosed(); },
         "Video conversation has ended.", "Video conversation has ended."},
    };
    CallPeer anna, bob;
    signIn({{&anna, "anna"}, {&bob, "bob"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        anna.appended.clear();
        bob.appended.clear();
        Call* b = nullptr;
        if (c.reach == Reach::Talking) {
            ASSERT_TRUE(talk(anna, bob, c.video));
            b = bob.existingCallWith("anna");
        } else {
            b = ring(anna, bob, c.video);
            ASSERT_TRUE(b);
        }
        Call* a = anna.existingCallWith("bob");
        c.act(*a, *b);
        ASSERT_TRUE(waitUntil([&] { return a->state() == CallState::Idle && b->state() == CallState::Idle; }));
        EXPECT_EQ(a->SidePage(), "memberlist");
        EXPECT_EQ(b->SidePage(), "memberlist");
        if (c.annaNotice) {
            EXPECT_TRUE(waitUntil([&] { return anna.noticed("bob", c.annaNotice); }))
                << anna.noticesWith("bob").join("|").toStdString();
        }
        if (c.bobNotice) {
            EXPECT_TRUE(waitUntil([&] { return bob.noticed("anna", c.bobNotice); }))
                << bob.noticesWith("anna").join("|").toStdString();
        }
        EXPECT_FALSE(anna.calls.AnyAVActive());
        EXPECT_FALSE(bob.calls.AnyAVActive());
        // The extra copies of the end reach nobody's running call.
        spin(200ms);
        EXPECT_EQ(a->state(), CallState::Idle);
        EXPECT_EQ(b->state(), CallState::Idle);
    }
}

TEST_F(CallTest, one_call_at_a_time_is_checked_at_start_invitation_and_acceptance)
{
    CallPeer anna, bob, carol;
    signIn({{&anna, "anna"}, {&bob, "bob"}, {&carol, "carol"}});
    ASSERT_TRUE(talk(anna, bob, false));
    const QString rule = "you must first close the other conversation window";

    // Anna starts another call: refused in that window, nothing sent, the page unchanged.
    Call* toCarol = anna.callWith("carol");
    toCarol->invite(false);
    EXPECT_EQ(toCarol->state(), CallState::Idle);
    EXPECT_EQ(toCarol->SidePage(), "memberlist");
    EXPECT_TRUE(anna.noticed("carol", rule));
    spin(200ms);
    EXPECT_EQ(carol.existingCallWith("anna"), nullptr);

    // Carol calls anna: anna is asked all the same, but accepting only shows the rule.
    Call* asked = ring(carol, anna, false);
    ASSERT_TRUE(asked);
    asked->accept();
    EXPECT_EQ(asked->state(), CallState::Asked);
    EXPECT_TRUE(anna.noticed("carol", rule));
    spin(200ms);
    EXPECT_EQ(carol.existingCallWith("anna")->state(), CallState::Calling);
    EXPECT_EQ(anna.existingCallWith("bob")->state(), CallState::InConversation);
}

TEST_F(CallTest, rights_for_voice_and_video_are_checked_before_anything_is_sent)
{
    CallPeer vic, bob;
    signIn({{&vic, "vic"}, {&bob, "bob"}});
    vic.callWith("bob")->invite(true); // voice only
    ASSERT_EQ(vic.client.boxes.size(), 1u);
    EXPECT_EQ(vic.client.boxes[0].text, "You are not allowed to do this action.");
    EXPECT_EQ(vic.existingCallWith("bob")->state(), CallState::Idle);
    spin(200ms);
    EXPECT_EQ(bob.existingCallWith("vic"), nullptr);
    // Voice is his right; the invitee is asked whatever his own rights.
    EXPECT_TRUE(talk(vic, bob, false));
    EXPECT_EQ(vic.client.boxes.size(), 1u);

    // Signed out, a call is not even tried; the conversation says why.
    CallPeer away;
    Call* call = away.callWith("bob");
    away.watch(&call->conversation());
    call->invite(false);
    EXPECT_EQ(call->state(), CallState::Idle);
    EXPECT_TRUE(away.noticed("bob", "not signed in"));
}

TEST_F(CallTest, an_unanswered_call_and_a_path_that_never_comes_up_end_on_both_sides)
{
    CallPeer anna, bob;
    signIn({{&anna, "anna"}, {&bob, "bob"}});
    // Nobody answers: "No answer." on both sides after the ring time.
    Call* asked = ring(anna, bob, false);
    ASSERT_TRUE(asked);
    Call* calling = anna.existingCallWith("bob");
    ASSERT_TRUE(waitUntil([&] { return calling->state() == CallState::Idle && asked->state() == CallState::Idle; }));
    EXPECT_TRUE(anna.noticed("bob", "No answer."));
    EXPECT_TRUE(waitUntil([&] { return bob.noticed("anna", "No answer."); }));
    EXPECT_TRUE(anna.client.sounds.contains("Call.wav"));
    EXPECT_TRUE(bob.client.sounds.contains("Receive.wav"));

    // Nothing straight between them arrives: the accepted call ends on both sides, with
    // the notice that the connection could not be made, and nobody rings on.
    struct DropDirect : client::InvitationHandler {
        explicit DropDirect(client::CallCore& c) : calls(c) {}
        void relayedInvitation(const TAVInviteRecord& r) override { calls.relayedInvitation(r); }
        void directInvitation(const TAVInviteRecord&, const QHostAddress&, quint16) override {}
        client::CallCore& calls;
    };
    DropDirect annaDrops(anna.calls), bobDrops(bob.calls);
    anna.client->rendezvous().setInvitationHandler(&annaDrops);
    bob.client->rendezvous().setInvitationHandler(&bobDrops);
    asked = ring(anna, bob, false);
    ASSERT_TRUE(asked);
    asked->accept();
    ASSERT_TRUE(waitUntil([&] { return calling->state() == CallState::Idle && asked->state() == CallState::Idle; }));
    EXPECT_TRUE(waitUntil(
        [&] { return anna.noticed("bob", "could not be made.") && bob.noticed("anna", "could not be made."); }));
    EXPECT_EQ(asked->SidePage(), "memberlist");
    EXPECT_EQ(calling->SidePage(), "memberlist");
    const auto sounds = anna.client.sounds.size() + bob.client.sounds.size();
    spin(300ms);
    EXPECT_EQ(anna.client.sounds.size() + bob.client.sounds.size(), sounds); // nobody rings on
    anna.client->rendezvous().setInvitationHandler(&anna.calls);
    bob.client->rendezvous().setInvitationHandler(&bob.calls);
}

TEST_F(CallTest, invitations_crossing_each_other_end_in_the_window_that_accepts)
{
    CallPeer anna, bob;
    signIn({{&anna, "anna"}, {&bob, "bob"}});
    Call* a = anna.callWith("bob");
    Call* b = bob.callWith("anna");
    a->invite(false);
    b->invite(false);
    ASSERT_TRUE(waitUntil([&] { return a->state() == CallState::Asked && b->state() == CallState::Asked; }));
    // Each holds the call id of the invitation it received last: the other's.
    EXPECT_NE(a->CallID, b->CallID);
    // Bob accepts anna's invitation, whose call id anna no longer holds: her answer ends
    // it; bob's own invitation, which anna was asked about, is withdrawn with it.
    b->accept();
    ASSERT_TRUE(waitUntil([&] { return b->state() == CallState::Idle && a->state() == CallState::Idle; }));
    EXPECT_EQ(b->SidePage(), "memberlist");
    EXPECT_EQ(a->SidePage(), "memberlist");
    EXPECT_TRUE(bob.noticed("anna", "Voice conversation has ended."));
    EXPECT_TRUE(anna.noticed("bob", "Voice conversation has ended."));
    EXPECT_FALSE(anna.calls.AnyAVActive() || bob.calls.AnyAVActive());
    // Nothing rings on; a new call goes through.
    const auto sounds = anna.client.sounds.size();
    spin(300ms);
    EXPECT_EQ(anna.client.sounds.size(), sounds);
    EXPECT_TRUE(talk(anna, bob, false));
}

TEST_F(CallTest, calling_back_instead_of_answering_declines_the_invitation)
{
    CallPeer anna, bob;
    signIn({{&anna, "anna"}, {&bob, "bob"}});
    Call* asked = ring(anna, bob, false);
    ASSERT_TRUE(asked);
    Call* calling = anna.existingCallWith("bob");
    const QString first = calling->CallID;
    asked->invite(true);
    // Anna hears the decline and is asked about bob's video call.
    ASSERT_TRUE(waitUntil([&] { return calling->state() == CallState::Asked; }));
    EXPECT_TRUE(anna.noticed("bob", " has declined the invitation from you."));
    EXPECT_NE(calling->CallID, first);
    EXPECT_EQ(asked->state(), CallState::Calling);
    EXPECT_EQ(asked->SidePage(), "video");
}

// The media address: taken from the first confirmation, moved once to a copy that came
// straight over the local network, never back; media count only from those addresses.
TEST_F(CallTest, media_address_moves_to_the_local_path_once_and_strangers_media_are_dropped)
{
    CallPeer anna;
    signIn({{&anna, "anna"}});
    Call* call = anna.callWith("bob");
    call->invite(false);
    ASSERT_EQ(call->state(), CallState::Calling);
    QUdpSocket seen, lan, stranger;
    ASSERT_TRUE(seen.bind(QHostAddress::LocalHost, 0) && lan.bind(QHostAddress::LocalHost, 0) &&
                stranger.bind(QHostAddress::LocalHost, 0));
    const auto send = [&](QUdpSocket& s, const std::vector<std::uint8_t>& d) {
        s.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()), QHostAddress::LocalHost,
                        anna.udpPort());
    };
    TAVInviteRecord r;
    r.CallID = call->CallID.toStdString();
    r.FromID = "bob";
    r.FromName = "BOB";
    r.ToID = "anna";
    r.setStage(AVStage::avsConfirm);
    send(seen, protocol::buildAVInviteDatagram(r));
    ASSERT_TRUE(waitUntil([&] { return call->state() == CallState::InConversation; }));
    EXPECT_EQ(call->MediaPort, seen.localPort());
    EXPECT_FALSE(call->PeerViaLan);
    // The confirmation is answered where it came from.
    ASSERT_TRUE(waitUntil([&] { return seen.hasPendingDatagrams(); }));
    const QNetworkDatagram answer = seen.receiveDatagram();
    const auto parsed = protocol::parseDatagram(std::span(reinterpret_cast<const std::uint8_t*>(answer.data().data()),
                                                          static_cast<std::size_t>(answer.data().size())));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<protocol::AVInviteDatagram>(*parsed).record.stage(), AVStage::avsConfirmed);

    r.DirectLan = true;
    send(lan, protocol::buildAVInviteDatagram(r));
    ASSERT_TRUE(waitUntil([&] { return call->PeerViaLan; }));
    EXPECT_EQ(call->MediaPort, lan.localPort());
    r.DirectLan = false;
    send(seen, protocol::buildAVInviteDatagram(r));
    spin(100ms);
    EXPECT_EQ(call->MediaPort, lan.localPort()); // never back
    EXPECT_EQ(call->state(), CallState::InConversation);

    // Media from both of the peer's addresses reach the channel; a stranger's with the
    // right call id, and anything with another call id, do not.
    const auto audio = [&](const std::string& id) {
        return *protocol::buildAudioDatagram(id, std::vector<std::uint8_t>(60));
    };
    send(seen, audio(r.CallID));
    send(lan, audio(r.CallID));
    ASSERT_TRUE(waitUntil([&] { return anna.channel()->audioReceived() == 2; }));
    send(stranger, audio(r.CallID));
    send(lan, audio("{00000000-0000-0000-0000-000000000000}"));
    ASSERT_TRUE(waitUntil([&] { return anna.calls.mediaDropped() == 2; }));
    EXPECT_EQ(anna.channel()->audioReceived(), 2u);
    // The stranger cannot end the call either; the peer can, straight.
    r.setStage(AVStage::avsEnd);
    send(stranger, protocol::buildAVInviteDatagram(r));
    spin(100ms);
    EXPECT_EQ(call->state(), CallState::InConversation);
    send(lan, protocol::buildAVInviteDatagram(r));
    EXPECT_TRUE(waitUntil([&] { return call->state() == CallState::Idle; }));
}

TEST_F(CallTest, devices_that_fail_leave_a_voice_call_running_and_stop_a_video_call)
{
    CallPeer anna, bob;
    signIn({{&anna, "anna"}, {&bob, "bob"}});
    anna.opened.microphone = false;
    anna.opened.speakers = false;
    ASSERT_TRUE(talk(anna, bob, false));
    EXPECT_TRUE(anna.noticed("bob", "Failed to initialize the microphone."));
    EXPECT_TRUE(anna.noticed("bob", "Failed to initialize the speakers."));
    anna.existingCallWith("bob")->hangUp();
    ASSERT_TRUE(waitUntil([&] { return bob.existingCallWith("anna")->state() == CallState::Idle; }));

    // Without a video codec the video call does not start, on either side.
    bob.opened.videoCodec = false;
    Call* asked = ring(anna, bob, true);
    ASSERT_TRUE(asked);
    asked->accept();
    Call* calling = anna.existingCallWith("bob");
    ASSERT_TRUE(waitUntil([&] { return asked->state() == CallState::Idle && calling->state() == CallState::Idle; }));
    EXPECT_TRUE(bob.noticed("anna", "Failed to initialize the camera."));
    EXPECT_FALSE(asked->VideoActive);
}

} // namespace
} // namespace oskel::test
