/*
 * Routes every invitation record and media datagram the session delivers to the Call of the right
 * one-to-one conversation, and keeps one Call per such conversation, owned in calls_ and destroyed
 * with the conversation. Relayed invitations are matched by their sender, so a call can start;
 * every other record, and every media datagram, is matched by call id through FindCallWindow,
 * which only sees calls that are not idle. Records for a call id no call holds are answered
 * through the rendezvous, and stray media get a rate-limited end. Ends and declines are sent once
 * at once, then again from ends_ on endTimer_ until their copies run out.
 */
#include "client/media/CallCore.h"

#include "client/conversation/Conversation.h"
#include "client/conversation/ConversationCore.h"
#include "client/media/Call.h"
#include "client/session/CallRendezvous.h"
#include "client/session/SessionEvents.h"
#include "client/session/SignInState.h"
#include "client/session/TUser.h"
#include "client/session/UdpEndpoint.h"
#include "client/session/UserDirectory.h"
#include "client/session/WireText.h"
#include "protocol/AddressList.h"

namespace oskel::client {

using protocol::AVStage;
using protocol::TAVInviteRecord;

CallCore::CallCore(const SessionServices& session, CallRendezvous& rendezvous, ConversationCore& conversations,
                   QObject* parent)
    : QObject(parent), session_(session), rendezvous_(rendezvous), conversations_(conversations)
{
    // Started here so that elapsed() in answerStrayMedia counts from the core's construction and
    // can be compared across calls.
    clock_.start();
    rendezvous_.setInvitationHandler(this);
    rendezvous_.setMediaSink(this);
    connect(&endTimer_, &QTimer::timeout, this, &CallCore::endTick);
}

CallCore::~CallCore()
{
    // The rendezvous stops calling into this core before the calls are destroyed below.
    rendezvous_.setInvitationHandler(nullptr);
    rendezvous_.setMediaSink(nullptr);
    calls_.clear();
}

Call* CallCore::callOf(Conversation* conversation)
{
    // Null, group and other conversations never get a Call.
    if (!conversation || conversation->kind() != Conversation::Kind::OneToOne)
        return nullptr;
    if (Call* c = findCall(conversation))
        return c;
    auto call = std::make_unique<Call>(*this, *conversation);
    Call* made = call.get();
    // The map entry exists before callMade is emitted, so a slot can already reach the call
    // through findCall.
    calls_.emplace(conversation, std::move(call));
    // The call goes with its conversation.
    connect(conversation, &QObject::destroyed, this, [this, conversation] { calls_.erase(conversation); });
    emit callMade(made);
    return made;
}

Call* CallCore::findCall(const Conversation* conversation) const
{
    const auto it = calls_.find(conversation);
    return it == calls_.end() ? nullptr : it->second.get();
}

Conversation* CallCore::conversationWith(const QString& userId)
{
    if (Conversation* c = conversations_.registry().findOneToOne(userId))
        return c;
    QString name = userId;
    if (TUser* u = session_.directory.findUser(userId))
        name = u->Name;
    return conversations_.openOneToOne(userId, name, true);
}

bool CallCore::AnyAVActive() const
{
    // Either flag counts, whatever the call's state.
    for (const auto& [conversation, call] : calls_)
        if (call->VoiceActive || call->VideoActive)
            return true;
    return false;
}

Call* CallCore::FindCallWindow(const QString& callId) const
{
    // In the order the conversations were opened, as the registry keeps them.
    for (Conversation* c : conversations_.registry().all())
        if (Call* call = findCall(c); call && call->state() != CallState::Idle && call->CallID == callId)
            return call;
    return nullptr;
}

void CallCore::checkDevices(bool video, std::function<void(bool)> done)
{
    if (deviceCheck_)
        deviceCheck_(video, std::move(done));
    else
        done(true);
}

void CallCore::relayedInvitation(const TAVInviteRecord& record)
{
    const QString callId = QString::fromStdString(record.CallID);
    switch (record.stage()) {
    case AVStage::avsInvite: {
        // A new invitation carries a call id no call holds yet, so it is matched by its sender's
        // conversation instead.
        Conversation* c = conversations_.registry().findOneToOne(fromWire(record.FromID));
        if (!c)
            c = conversations_.openOneToOne(fromWire(record.FromID), fromWire(record.FromName), true);
        Call* call = callOf(c);
        // A repeated copy of the invitation we have (or had: answered or ended) is the same step.
        if (!call || call->CallID == callId)
            return;
        call->invitationArrived(record);
        return;
    }
    case AVStage::avsAccept: {
        TAVInviteRecord r = record;
        // Relayed accepts are turned around to our own login before use, the form direct records
        // already arrive in, and carry no sender address (nullptr, 0).
        protocol::turnAround(r, toWire(session_.state.LoginID), toWire(session_.state.LoginName));
        if (Call* call = FindCallWindow(callId))
            call->acceptArrived(r, nullptr, 0);
        else
            rendezvous_.answerUnknownCall(r);
        return;
    }
    // Relayed declines and ends for unknown or idle calls are dropped without an answer.
    case AVStage::avsDecline:
        if (Call* call = FindCallWindow(callId))
            call->declineArrived(record);
        return;
    case AVStage::avsEnd:
        if (Call* call = FindCallWindow(callId))
            call->endArrived(record);
        return;
    // Other stages are not taken from the server.
    default:
        return;
    }
}

void CallCore::directInvitation(const TAVInviteRecord& r, const QHostAddress& from, quint16 port)
{
    const AVStage stage = r.stage();
    if (stage == AVStage::avsEnd) {
        // Our media reach a peer that ended the call: only that peer can end it this way.
        Call* call = FindCallWindow(QString::fromStdString(r.CallID));
        if (call && call->state() == CallState::InConversation && call->fromPeer(from, port))
            call->endArrived(r);
        return;
    }
    // Invitations and declines that arrive directly are ignored; they count only when relayed.
    if (stage != AVStage::avsAccept && stage != AVStage::avsConfirm && stage != AVStage::avsConfirmed)
        return;
    Call* call = FindCallWindow(QString::fromStdString(r.CallID));
    if (!call) {
        // Unknown call ids of accept, confirm or confirmed get an answer instead of being dropped.
        rendezvous_.answerUnknownCall(r);
        return;
    }
    if (stage == AVStage::avsAccept)
        call->acceptArrived(r, &from, port);
    else if (stage == AVStage::avsConfirm)
        call->confirmArrived(r, from, port);
    else
        call->confirmedArrived(r, from, port);
}

Call* CallCore::runningCall(const std::string& callId, const QHostAddress& from, quint16 port, bool video)
{
    Call* call = FindCallWindow(QString::fromStdString(callId));
    if (!call) {
        answerStrayMedia(callId, from, port);
        // Stray media count as dropped even when they are answered.
        ++mediaDropped_;
        return nullptr;
    }
    // Audio passes while voice or video runs, video only while video runs: with VoiceActive true
    // and VideoActive false, audio datagrams reach the channel and video ones are dropped.
    const bool running = video ? call->VideoActive : (call->VoiceActive || call->VideoActive);
    // The channel is null when no channel factory was set.
    if (!running || !call->channel() || !call->fromPeer(from, port)) {
        ++mediaDropped_;
        return nullptr;
    }
    return call;
}

void CallCore::audio(const protocol::AudioDatagram& datagram, const QHostAddress& from, quint16 port)
{
    if (Call* call = runningCall(datagram.record.CallID, from, port, false))
        call->channel()->audioIn(datagram);
}

void CallCore::video(const protocol::VideoDatagram& datagram, const QHostAddress& from, quint16 port)
{
    if (Call* call = runningCall(datagram.record.CallID, from, port, true))
        call->channel()->videoIn(datagram);
}

void CallCore::answerStrayMedia(const std::string& callId, const QHostAddress& from, quint16 port)
{
    // Media of a call we ended whose end the peer missed: an end straight to where they
    // come from, at most once a second per call. The record names the peer of the
    // conversation that last held the call id; media of a call id we never held name
    // nobody we know and get no answer.
    const QString id = QString::fromStdString(callId);
    const Call* last = nullptr;
    for (const auto& [conversation, call] : calls_)
        if (call->CallID == id)
            last = call.get();
    if (!last)
        return;
    const qint64 now = clock_.elapsed();
    // The first stray datagram of an id records the time and is answered; later ones must wait
    // 1000 ms: answered at 5000, a datagram at 5600 is skipped, one at 6100 updates the time and
    // is answered.
    auto [it, fresh] = strayAnswered_.try_emplace(callId, now);
    if (!fresh) {
        if (now - it->second < 1000)
            return;
        it->second = now;
    }
    // Emptying the whole map keeps it small; an id cleared this way can be answered again before
    // its second is up.
    if (strayAnswered_.size() > 64)
        strayAnswered_.clear();
    TAVInviteRecord r = last->ownRecord(AVStage::avsEnd);
    rendezvous_.sendInvitation(r, from, port);
}

void CallCore::sendEnd(const TAVInviteRecord& record)
{
    rendezvous_.sendInvitationToServer(record);
    // With endCopies 3 one copy goes now and two more on the next two ticks; with 1 or less only
    // this one goes.
    if (timings_.endCopies > 1) {
        ends_.push_back({record, timings_.endCopies - 1});
        // One timer serves every pending end; a running one is not restarted, so a newly queued
        // end may get its first repeat sooner than repeatMs.
        if (!endTimer_.isActive())
            endTimer_.start(timings_.repeatMs);
    }
}

void CallCore::endTick()
{
    for (EndCopies& e : ends_) {
        rendezvous_.sendInvitationToServer(e.record);
        --e.left;
    }
    // An entry is dropped after its last copy went.
    std::erase_if(ends_, [](const EndCopies& e) { return e.left <= 0; });
    if (ends_.empty())
        endTimer_.stop();
}

} // namespace oskel::client
