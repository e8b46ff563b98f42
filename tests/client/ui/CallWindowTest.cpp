// The calls in the windows: buttons, the side panel's pages per state, the question,
// closing a ringing window, the menu entries and their one-user rule, on the offscreen
// platform against the real OskelServer.

#include <QLabel>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>

#include "WindowFixture.h"
#include "client/conversation/ui/ConversationWindows.h"
#include "client/media/Call.h"
#include "client/media/CallCore.h"
#include "client/media/StandInChannel.h"
#include "client/media/ui/CallWindows.h"
#include "client/session/CallRendezvous.h"
#include "client/session/UdpEndpoint.h"

namespace oskel::test {
namespace {

using client::Call;
using client::CallState;
using client::ui::ConversationWindows;
using client::ui::TfrmChat;
using client::ui::TfrmMain;

// Each CallClient joins one signed-in client with its chat windows, a call core and the call
// windows. The tests then drive two of them against each other through the real server.
class CallWindowTest : public WindowTest {
protected:
    struct CallClient {
        std::unique_ptr<Client> c;
        std::unique_ptr<ConversationWindows> chats;
        std::unique_ptr<client::CallCore> calls;
        std::unique_ptr<client::ui::CallWindows> callWindows;
    };
    // Wiring comes first: pinned own address, chat windows, call core, ring timing, channel
    // factory and call windows. Sign-in comes last. ringMs defaults to 100 so that ringing shows
    // up quickly in the tests.
    CallClient signedInWithCalls(const QString& user, const QString& password, int ringMs = 100)
    {
        // The three null members are filled in below, in the order in which each one needs the one
        // before it.
        CallClient cc{newClient(), nullptr, nullptr, nullptr};
        client::TdmMain& core = cc.c->core.core();
        // Only the loopback address is offered as the client's own address.
        core.rendezvous().udp().setOwnAddressSource([] { return QStringList{QStringLiteral("127.0.0.1")}; });
        cc.chats = std::make_unique<ConversationWindows>(core, cc.c->core.conversations());
        cc.chats->attach(*cc.c->window);
        cc.calls = std::make_unique<client::CallCore>(core.services(), core.rendezvous(), cc.c->core.conversations());
        client::CallTimings t;
        t.ringMs = ringMs;
        cc.calls->setTimings(t);
        // Each call's media channel is a StandInChannel built on the MediaOut it is given.
        cc.calls->setChannelFactory(
            [](client::MediaOut& out) { return std::make_unique<client::StandInChannel>(out); });
        cc.callWindows = std::make_unique<client::ui::CallWindows>(*cc.calls, *cc.chats);
        cc.callWindows->attach(*cc.c->window);
        signedIn(*cc.c, user, password);
        return cc;
    }
    // The current index of the Notebook1 stack, compared with TfrmChat's page constants.
    static int page(TfrmChat* w) { return w->findChild<QStackedWidget*>(QStringLiteral("Notebook1"))->currentIndex(); }
    // Polls the open windows for one whose conversation's peer matches. It returns nullptr when
    // the wait times out, and the last match if there are several.
    static TfrmChat* waitWindowWith(ConversationWindows& chats, const QString& peer)
    {
        TfrmChat* found = nullptr;
        waitUntil([&] {
            for (TfrmChat* w : chats.windows())
                if (w->conversation() && w->conversation()->PeerID == peer)
                    found = w;
            return found != nullptr;
        });
        return found;
    }
    static Call* callIn(CallClient& cc, TfrmChat* w) { return cc.calls->findCall(w->conversation()); }
};

// Anna's Audio button puts her window on AudioPage, and carl's window opens on Invite. Accepting
// puts both on AudioPage with the call in conversation, and hanging up returns both to MemberList.
TEST_F(CallWindowTest, a_call_shows_its_pages_from_the_question_to_the_voice_page_and_back)
{
    auto anna = signedInWithCalls("anna", "secret");
    auto carl = signedInWithCalls("carl", "pw");
    TfrmChat* aw = anna.chats->OpenChatWith("carl");
    // The buttons are clicked only once the button row is enabled.
    ASSERT_TRUE(waitUntil([aw] { return aw->buttonRow()->isEnabled(); }));
    QToolButton* talk = aw->toolButton(TfrmChat::Tool::Audio);
    EXPECT_TRUE(talk->isVisible());
    EXPECT_TRUE(aw->toolButton(TfrmChat::Tool::Video)->isVisible());
    QTest::mouseClick(talk, Qt::LeftButton);
    EXPECT_EQ(page(aw), TfrmChat::AudioPage);
    EXPECT_TRUE(aw->findChild<QPushButton*>("btnHangup")->isVisible());

    // Carl's window opens by itself on the question page.
    TfrmChat* cw = waitWindowWith(*carl.chats, "anna");
    ASSERT_NE(cw, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page(cw) == TfrmChat::Invite; }));
    EXPECT_TRUE(cw->isVisible());
    auto* question = cw->findChild<QLabel*>("lbQuestion");
    EXPECT_TRUE(question->text().endsWith(" would like to have a voice conversation with you."))
        << question->text().toStdString();
    // The sliders start at 50 of 65535.
    auto* mic = cw->findChild<QSlider*>("tbMic");
    EXPECT_EQ(mic->maximum(), 65535);
    EXPECT_EQ(mic->value(), 50);

    // Both ring, each its own sound.
    ASSERT_TRUE(waitUntil(
        [&] { return anna.c->core.sounds.contains("Call.wav") && carl.c->core.sounds.contains("Receive.wav"); }));

    click(cw, "btnAccept");
    ASSERT_TRUE(waitUntil(
        [&] { return page(cw) == TfrmChat::AudioPage && callIn(anna, aw)->state() == CallState::InConversation; }));
    EXPECT_EQ(page(aw), TfrmChat::AudioPage);
    // In conversation nobody rings.
    const auto sounds = anna.c->core.sounds.size() + carl.c->core.sounds.size();
    spin(300ms);
    EXPECT_EQ(anna.c->core.sounds.size() + carl.c->core.sounds.size(), sounds);

    click(aw, "btnHangup");
    ASSERT_TRUE(waitUntil([&] { return page(cw) == TfrmChat::MemberList; }));
    EXPECT_EQ(page(aw), TfrmChat::MemberList);
}

// A video call opens anna's window on VideoPage. Closing carl's ringing window declines the call,
// so anna returns to MemberList and her call goes back to Idle.
TEST_F(CallWindowTest, closing_a_ringing_window_declines_and_the_caller_goes_back_to_the_members)
{
    auto anna = signedInWithCalls("anna", "secret");
    auto carl = signedInWithCalls("carl", "pw");
    anna.callWindows->callUser("carl", true);
    TfrmChat* aw = waitWindowWith(*anna.chats, "carl");
    ASSERT_NE(aw, nullptr);
    EXPECT_EQ(page(aw), TfrmChat::VideoPage);
    TfrmChat* cw = waitWindowWith(*carl.chats, "anna");
    ASSERT_NE(cw, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page(cw) == TfrmChat::Invite; }));
    cw->close();
    ASSERT_TRUE(waitUntil([&] { return page(aw) == TfrmChat::MemberList; }));
    EXPECT_EQ(callIn(anna, aw)->state(), CallState::Idle);
}

// A client with no call parts keeps the call menu entries hidden. Once calls are attached, the
// entries show even for a user with no rights, and the one-user rule and the rights check apply
// when an entry is used.
TEST_F(CallWindowTest, the_menus_offer_calls_once_registered_and_a_call_needs_its_right)
{
    // Without the calls the entries stay hidden.
    auto plain = newClient();
    EXPECT_FALSE(plain->window->action("nMAudio")->isVisible());
    EXPECT_FALSE(plain->window->action("nAudio")->isVisible());
    plain.reset();

    auto bob = signedInWithCalls("bob", "pw"); // no rights at all
    for (const char* name : {"nMAudio", "nMVideo", "nAudio", "nVideo"})
        EXPECT_TRUE(bob.c->window->action(name)->isVisible()) << name;
    // More than one user picked: the rule's box, no window.
    bob.c->window->setPicker([](QWidget*, const QString&, std::function<void(QStringList)> done) {
        done({QStringLiteral("anna"), QStringLiteral("carl")});
    });
    bob.c->window->action("nMAudio")->trigger();
    EXPECT_EQ(answerBox().text, "You can only select one user to start a voice or video conversation.");
    EXPECT_TRUE(bob.chats->windows().empty());
    // One user: his window, and the missing right stops the call there.
    bob.c->window->setPicker(
        [](QWidget*, const QString&, std::function<void(QStringList)> done) { done({QStringLiteral("anna")}); });
    // With one user picked, the window opens, but the missing right stops the call there, so the
    // window stays on MemberList.
    bob.c->window->action("nMVideo")->trigger();
    EXPECT_EQ(answerBox().text, "You are not allowed to do this action.");
    ASSERT_EQ(bob.chats->windows().size(), 1u);
    EXPECT_EQ(page(bob.chats->windows()[0]), TfrmChat::MemberList);
}

// With the default 3000 ms period, no ring sounds in the first 2500 ms. Within two more seconds
// each side has rung exactly once, so the first ring comes one period after the call starts.
TEST_F(CallWindowTest, the_ring_sounds_every_three_seconds_by_default)
{
    EXPECT_EQ(client::CallTimings{}.ringMs, 3000);
    auto anna = signedInWithCalls("anna", "secret", 3000);
    auto carl = signedInWithCalls("carl", "pw", 3000);
    anna.callWindows->callUser("carl", false);
    TfrmChat* cw = waitWindowWith(*carl.chats, "anna");
    ASSERT_NE(cw, nullptr);
    spin(2500ms);
    EXPECT_EQ(carl.c->core.sounds.count("Receive.wav"), 0);
    EXPECT_EQ(anna.c->core.sounds.count("Call.wav"), 0);
    EXPECT_TRUE(waitUntil(
        [&] { return carl.c->core.sounds.count("Receive.wav") == 1 && anna.c->core.sounds.count("Call.wav") == 1; },
        2s));
}

} // namespace
} // namespace oskel::test
