/*
 * Runs one audio or video call inside a conversation as a state machine: Idle, then Calling or
 * Asked, then Accepted, InConversation, and back to Idle. Window commands (invite, accept,
 * decline, hangUp, windowClosed) and arriving peer records (invitation, accept, confirm,
 * confirmed, decline, end) move it between states. Records go out as datagrams through the core's
 * rendezvous UDP endpoint, either to the relay or straight to the peer. Each record stays in
 * repeats_ and is resent on repeatTimer_ until its Until condition holds or its deadline passes.
 * Once a media address is known, takeMediaAndStart opens a MediaChannel from the core's factory.
 * StopAV tears everything down and sends the end of any withdrawn invitation last.
 */
#include "client/media/Call.h"

#include <QLoggingCategory>

#include "client/conversation/Conversation.h"
#include "client/media/CallCore.h"
#include "client/media/CallTexts.h"
#include "client/session/CallRendezvous.h"
#include "client/session/SignInState.h"
#include "client/session/TUser.h"
#include "client/session/UdpEndpoint.h"
#include "client/session/UserDirectory.h"
#include "client/session/UserNotices.h"
#include "client/session/WireText.h"
#include "protocol/AddressList.h"
#include "protocol/Datagram.h"
#include "protocol/GuidText.h"

Q_LOGGING_CATEGORY(lcCall, "oskel.client.media")

namespace oskel::client {

using protocol::AVStage;
using protocol::TAVInviteRecord;

const char* callStateName(CallState state)
{
    switch (state) {
    case CallState::Idle:
        return "Idle";
    case CallState::Calling:
        return "Calling";
    case CallState::Asked:
        return "Asked";
    case CallState::Accepted:
        return "Accepted";
    case CallState::InConversation:
        return "InConversation";
    }
    // Reached only for a value outside the listed enumerators, such as a cast integer.
    return "?";
}

Call::Call(CallCore& core, Conversation& conversation) : core_(core), conversation_(&conversation)
{
    // clock_ supplies the elapsed milliseconds that repeat deadlines are measured against.
    clock_.start();
    const CallTimings& t = core_.timings();
    // Timer intervals are copied from the core's timings once, at construction. repeatForMs, by
    // contrast, is read again on every send.
    ringTimer_.setInterval(t.ringMs);
    connect(&ringTimer_, &QTimer::timeout, this, &Call::ringTick);
    repeatTimer_.setInterval(t.repeatMs);
    connect(&repeatTimer_, &QTimer::timeout, this, &Call::repeatTick);
    noAnswerTimer_.setSingleShot(true);
    noAnswerTimer_.setInterval(t.noAnswerMs);
    connect(&noAnswerTimer_, &QTimer::timeout, this, &Call::noAnswer);
    pathTimer_.setSingleShot(true);
    pathTimer_.setInterval(t.pathMs);
    connect(&pathTimer_, &QTimer::timeout, this, &Call::pathFailed);
}

Call::~Call()
{
    // Gone with its window at a sign-in or sign-out by hand: the devices are released,
    // nothing is sent.
    if (channel_)
        channel_->stop();
}

bool Call::fromPeer(const QHostAddress& address, quint16 port) const
{
    // Every recorded source counts, both the first path and any later local-network path. Packets
    // still arriving on the old path are therefore accepted after a move. V4-mapped IPv6 addresses
    // compare equal to their IPv4 form.
    for (const auto& [a, p] : mediaSources_)
        if (p == port && a.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    return false;
}

QString Call::peerName() const
{
    // The name comes from the directory first, then from the conversation's PeerName, then from
    // the bare PeerID.
    if (const TUser* u = core_.session_.directory.findUser(conversation_->PeerID); u && !u->Name.isEmpty())
        return u->Name;
    return conversation_->PeerName.isEmpty() ? conversation_->PeerID : conversation_->PeerName;
}

TAVInviteRecord Call::ownRecord(AVStage stage) const
{
    const SignInState& s = core_.session_.state;
    TAVInviteRecord r;
    r.CallID = toWire(CallID);
    r.FromID = toWire(s.LoginID);
    r.FromName = toWire(s.LoginName);
    r.ToID = toWire(conversation_->PeerID);
    r.ToName = toWire(conversation_->PeerName);
    r.IsVideo = video_;
    r.setStage(stage);
    return r;
}

// --- the window's commands ---

void Call::invite(bool video)
{
    UserNotices& notices = core_.session_.notices;
    if (!core_.session_.state.SignedIn) {
        conversation_->appendNotice(CallTexts::notSignedIn());
        return;
    }
    if (!notices.allowed(video ? protocol::Right::Video : protocol::Right::Voice))
        return;
    // The rule is asked before the page changes: a refused call leaves the page as it was.
    if (core_.AnyAVActive()) {
        conversation_->appendNotice(CallTexts::closeOther());
        return;
    }
    // The device check answers through a callback. That is why the callback checks self, the
    // conversation and AnyAVActive again: the call or another call may have changed before it
    // reports.
    core_.checkDevices(video, [this, video, self = QPointer<Call>(this)](bool ready) {
        if (!self || !ready || !conversation_)
            return;
        if (core_.AnyAVActive()) {
            conversation_->appendNotice(CallTexts::closeOther());
            return;
        }
        // Calling back instead of answering: the invitation is declined, so that its
        // caller does not ring on.
        if (state_ == CallState::Asked || state_ == CallState::Accepted)
            decline();
        repeats_.clear();
        connecting_ = false;
        video_ = video;
        setPage(video ? QStringLiteral("video") : QStringLiteral("audio"));
        // Each invitation gets a fresh CallID. Answers to an older invitation then carry an id
        // that no longer matches.
        CallID = QString::fromStdString(protocol::NewGuidText());
        TAVInviteRecord r = ownRecord(AVStage::avsInvite);
        // Our own address list travels with the invitation, so the acceptor can try the local
        // network directly.
        r.LocalAddrs = toWire(core_.rendezvous_.udp().ownAddressList());
        // The invitation goes through the relay and is repeated until an accept arrives or the
        // state leaves Calling.
        sendToRelay(r, Until::Answered);
        ringTimer_.start();
        ringingFor_.start();
        noAnswerTimer_.start();
        setState(CallState::Calling);
    });
}

void Call::accept()
{
    if (state_ != CallState::Asked)
        return;
    if (core_.AnyAVActive()) {
        conversation_->appendNotice(CallTexts::closeOther());
        return;
    }
    core_.checkDevices(StoredInvite.IsVideo, [this, self = QPointer<Call>(this)](bool ready) {
        if (!self || !ready || state_ != CallState::Asked)
            return;
        if (core_.AnyAVActive()) {
            conversation_->appendNotice(CallTexts::closeOther());
            return;
        }
        const SignInState& s = core_.session_.state;
        TAVInviteRecord r = StoredInvite;
        // The inviter's local addresses are parsed before LocalAddrs is overwritten with our own
        // list.
        protocol::turnAround(r, toWire(s.LoginID), toWire(s.LoginName));
        const auto inviterAddrs = protocol::parseLocalAddrs(r.LocalAddrs);
        r.LocalAddrs = toWire(core_.rendezvous_.udp().ownAddressList());
        video_ = r.IsVideo;
        noAnswerTimer_.stop();
        acceptedFor_.start();
        setState(CallState::Accepted);
        // The hole in our own router: towards the inviter's public address.
        r.setStage(AVStage::avsOpen);
        r.DirectLan = false;
        // The public port is parsed from text. Text that does not parse gives port 0, and send
        // then drops the record without sending it.
        send(r, QHostAddress(QString::fromStdString(StoredInvite.PublicIP)),
             static_cast<quint16>(QString::fromStdString(StoredInvite.PublicPort).toUInt()), Until::InConversation);
        r.setStage(AVStage::avsAccept);
        sendToRelay(r, Until::InConversation);
        // The same accept goes to each of the inviter's local addresses, marked DirectLan. These
        // copies repeat only until a local path is in use.
        r.DirectLan = true;
        for (const auto& a : inviterAddrs)
            send(r, QHostAddress(QString::fromStdString(a.address)), a.port, Until::OnLocalPath);
        // If no confirm has started the media before pathMs, pathFailed ends the call.
        pathTimer_.start();
    });
}

void Call::decline()
{
    if (state_ != CallState::Asked && state_ != CallState::Accepted)
        return;
    TAVInviteRecord r = ownRecord(AVStage::avsDecline);
    // The declined record keeps the invitation's own IsVideo, whatever video_ says.
    r.IsVideo = StoredInvite.IsVideo;
    setPage(QStringLiteral("memberlist"));
    sendEnd(r);
    StopAV();
}

void Call::hangUp()
{
    // This does nothing unless an audio or video page is showing, so hanging up a call that never
    // started sends nothing.
    if (sidePage_ != QLatin1String("audio") && sidePage_ != QLatin1String("video"))
        return;
    const bool video = sidePage_ == QLatin1String("video");
    TAVInviteRecord r = ownRecord(AVStage::avsEnd);
    r.IsVideo = video;
    setPage(QStringLiteral("memberlist"));
    sendEnd(r);
    StopAV();
    conversation_->appendNotice(video ? CallTexts::videoEnded() : CallTexts::voiceEnded());
}

void Call::windowClosed()
{
    // Closing while the question is still open declines. Otherwise hangUp sends an end only if a
    // call page is up.
    if (sidePage_ == QLatin1String("invite"))
        decline();
    else
        hangUp();
}

// --- records of the peer ---

void Call::invitationArrived(const TAVInviteRecord& record)
{
    // Our own invitation, if any, is given up: its answers find no call here. When the
    // invitations crossed, the peer holds ours and asks his user about it; it is
    // withdrawn when the call taken here ends, so that nobody is asked about a call
    // that nobody makes.
    if (state_ == CallState::Calling && !connecting_)
        withdrawn_ = ownRecord(AVStage::avsEnd);
    repeats_.clear();
    connecting_ = false;
    pathTimer_.stop();
    CallID = QString::fromStdString(record.CallID);
    StoredInvite = record;
    // The name the directory gives the inviter (the server wrote its own into the record).
    QString from = fromWire(record.FromName);
    if (const TUser* u = core_.session_.directory.findUser(fromWire(record.FromID)); u && !u->Name.isEmpty())
        from = u->Name;
    question_ = from + (record.IsVideo ? CallTexts::inviteVideo() : CallTexts::inviteAudio());
    setPage(QStringLiteral("invite"));
    setState(CallState::Asked);
    // The session notice is tied to this conversation's serial, and the window is asked for
    // attention as well.
    core_.session_.notices.notice(record.IsVideo ? CallTexts::videoInvitation() : CallTexts::voiceInvitation(),
                                  question_, UserNotices::NoticeIcon::Information, 10,
                                  NoticeSubject::conversation(conversation_->serial()));
    ringTimer_.start();
    ringingFor_.start();
    noAnswerTimer_.start();
    emit conversation_->attentionWanted();
}

void Call::acceptArrived(const TAVInviteRecord& turnedAround, const QHostAddress* from, quint16 port)
{
    TAVInviteRecord r = turnedAround;
    r.setStage(AVStage::avsConfirm);
    QHostAddress to;
    quint16 toPort = 0;
    // A DirectLan accept that came straight from the peer is answered to its sender. Otherwise the
    // answer goes to the public address written in the record.
    if (from && turnedAround.DirectLan) {
        to = *from;
        toPort = port;
    } else {
        to = QHostAddress(QString::fromStdString(turnedAround.PublicIP));
        toPort = static_cast<quint16>(QString::fromStdString(turnedAround.PublicPort).toUInt());
        // The acceptor runs on the server's machine: the server saw it on loopback, we
        // reach it at the server's address.
        if (!from && turnedAround.PublicIP == "127.0.0.1")
            to = core_.rendezvous_.serverAddress();
    }
    // Our invitation has its answer.
    std::erase_if(repeats_, [](const Repeat& x) { return x.until == Until::Answered; });
    // A direct confirm repeats until the local path is taken. A confirm over the public route
    // repeats until the call is in conversation.
    send(r, to, toPort, turnedAround.DirectLan ? Until::OnLocalPath : Until::InConversation);
    // Only the first accept swaps the no-answer timer for the path timer. Later accepts, whether
    // repeats or other paths, only send their confirms.
    if (!connecting_ && state_ == CallState::Calling) {
        connecting_ = true;
        noAnswerTimer_.stop();
        pathTimer_.start();
    }
}

void Call::confirmArrived(const TAVInviteRecord& turnedAround, const QHostAddress& from, quint16 port)
{
    TAVInviteRecord r = turnedAround;
    r.setStage(AVStage::avsConfirmed);
    // The confirmed record is sent once through the rendezvous and is never added to repeats_.
    core_.rendezvous_.sendInvitation(r, from, port);
    takeMediaAndStart(turnedAround, from, port);
}

void Call::confirmedArrived(const TAVInviteRecord& turnedAround, const QHostAddress& from, quint16 port)
{
    takeMediaAndStart(turnedAround, from, port);
}

void Call::declineArrived(const TAVInviteRecord& record)
{
    conversation_->appendNotice(fromWire(record.FromName) + CallTexts::declined());
    setPage(QStringLiteral("memberlist"));
    StopAV();
}

void Call::endArrived(const TAVInviteRecord& record)
{
    // An end before the path came up is the other side's time-out; one after a long ring
    // the caller giving up.
    QString notice = record.IsVideo ? CallTexts::videoEnded() : CallTexts::voiceEnded();
    // An end soon after Accept is the inviter's answer (he hung up, or holds no such
    // call); near the path's time limit it is his time-out.
    const int pathMs = core_.timings().pathMs;
    // Worked example: with pathMs 10000, the threshold is 10000 - min(1000, 2000) = 9000. An end 9
    // s or more after Accept reports no path. With pathMs 3000, the threshold is 3000 - 600 =
    // 2400.
    if ((state_ == CallState::Accepted && acceptedFor_.elapsed() >= pathMs - std::min(1000, pathMs / 5)) ||
        (state_ == CallState::Calling && connecting_))
        notice = CallTexts::noPath(peerName());
    else if (state_ == CallState::Asked && ringingFor_.isValid() &&
             ringingFor_.elapsed() >= core_.timings().noAnswerMs - std::min(2000, core_.timings().noAnswerMs / 10))
        notice = CallTexts::noAnswer();
    conversation_->appendNotice(notice);
    setPage(QStringLiteral("memberlist"));
    StopAV();
}

void Call::takeMediaAndStart(const TAVInviteRecord& record, const QHostAddress& from, quint16 port)
{
    // The first confirm fixes the media address. A later record that is not DirectLan never moves
    // it.
    if (!VoiceActive && !VideoActive) {
        MediaIP = from;
        MediaPort = port;
        PeerViaLan = record.DirectLan;
        mediaSources_ = {{from, port}};
        emit mediaChanged();
    } else if (!PeerViaLan && record.DirectLan) {
        // Straight over the local network: move there, and never back.
        MediaIP = from;
        MediaPort = port;
        PeerViaLan = true;
        mediaSources_.emplace_back(from, port);
        qCInfo(lcCall) << "call" << CallID << "moves to the local path" << from.toString() << port;
        emit mediaChanged();
    }
    // Once on the local network, repeats kept only to reach the local path are dropped.
    if (PeerViaLan)
        std::erase_if(repeats_, [](const Repeat& x) { return x.until == Until::OnLocalPath; });
    // The record's IsVideo flag chooses the medium. A medium that is already running is not
    // started again.
    if (record.IsVideo && !VideoActive)
        StartVideo();
    else if (!record.IsVideo && !VoiceActive)
        StartVoice();
}

// --- starting and stopping ---

void Call::StartVoice()
{
    ringTimer_.stop();
    if (core_.AnyAVActive())
        return;
    VoiceActive = true;
    video_ = false;
    setPage(QStringLiteral("audio"));
    // Without a factory there is no channel, and start is replaced by a default Opened.
    channel_ = core_.channels_ ? core_.channels_(*this) : nullptr;
    const MediaChannel::Opened opened = channel_ ? channel_->start(CallID, false) : MediaChannel::Opened{};
    if (!opened.microphone)
        conversation_->appendNotice(CallTexts::micFailed());
    if (!opened.speakers)
        conversation_->appendNotice(CallTexts::speakersFailed());
    conversation_->appendNotice(CallTexts::voiceStarted());
    noAnswerTimer_.stop();
    pathTimer_.stop();
    connecting_ = false;
    // Only OnLocalPath repeats survive, so a call started over the public route can still move to
    // the local network.
    std::erase_if(repeats_, [](const Repeat& x) { return x.until != Until::OnLocalPath; });
    setState(CallState::InConversation);
}

void Call::StartVideo()
{
    ringTimer_.stop();
    if (core_.AnyAVActive())
        return;
    video_ = true;
    channel_ = core_.channels_ ? core_.channels_(*this) : nullptr;
    const MediaChannel::Opened opened = channel_ ? channel_->start(CallID, true) : MediaChannel::Opened{};
    if (!opened.videoCodec) {
        // Without the codec there is no video call: it ends here and for the peer, who
        // would otherwise wait for pictures that never come.
        channel_.reset();
        conversation_->appendNotice(CallTexts::cameraFailed());
        TAVInviteRecord r = ownRecord(AVStage::avsEnd);
        setPage(QStringLiteral("memberlist"));
        sendEnd(r);
        StopAV();
        return;
    }
    if (!opened.microphone)
        conversation_->appendNotice(CallTexts::micFailed());
    if (!opened.speakers)
        conversation_->appendNotice(CallTexts::speakersFailed());
    // The video page and VideoActive are set only after the codec check passes, whereas voice sets
    // VoiceActive before opening its devices.
    setPage(QStringLiteral("video"));
    VideoActive = true;
    conversation_->appendNotice(CallTexts::videoStarted());
    noAnswerTimer_.stop();
    pathTimer_.stop();
    connecting_ = false;
    std::erase_if(repeats_, [](const Repeat& x) { return x.until != Until::OnLocalPath; });
    setState(CallState::InConversation);
}

void Call::StopAV()
{
    ringTimer_.stop();
    noAnswerTimer_.stop();
    pathTimer_.stop();
    // Invalidating ringingFor_ keeps a later end from being read as a no-answer time-out of this
    // ring.
    ringingFor_.invalidate();
    repeats_.clear();
    connecting_ = false;
    if (channel_) {
        channel_->stop();
        channel_.reset();
    }
    VoiceActive = false;
    VideoActive = false;
    setState(CallState::Idle);
    // The crossed invitation's end is sent after teardown, so it never waits on timers that have
    // just been stopped.
    if (withdrawn_) {
        sendEnd(*withdrawn_);
        withdrawn_.reset();
    }
}

void Call::ended(const QString& notice)
{
    TAVInviteRecord r = ownRecord(AVStage::avsEnd);
    setPage(QStringLiteral("memberlist"));
    sendEnd(r);
    StopAV();
    conversation_->appendNotice(notice);
}

void Call::noAnswer()
{
    if (state_ == CallState::Calling)
        ended(CallTexts::noAnswer());
    else if (state_ == CallState::Asked) {
        // The caller's own time-out ends the call for him; nothing to send.
        setPage(QStringLiteral("memberlist"));
        StopAV();
        conversation_->appendNotice(CallTexts::noAnswer());
    }
}

void Call::pathFailed()
{
    if (state_ == CallState::Accepted || (state_ == CallState::Calling && connecting_)) {
        qCInfo(lcCall) << "call" << CallID << "found no path to" << conversation_->PeerID;
        ended(CallTexts::noPath(peerName()));
    }
}

void Call::setPage(const QString& page)
{
    sidePage_ = page;
    emit pageChanged(page);
}

void Call::setState(CallState state)
{
    if (state_ == state)
        return;
    state_ = state;
    // The ring timer runs in Calling, Asked and Accepted.
    if (state != CallState::InConversation && state != CallState::Idle)
        ringTimer_.start();
    emit stateChanged(state);
}

void Call::ringTick()
{
    // The invite page plays the incoming sound; every other page plays the outgoing one.
    core_.session_.notices.sound(sidePage_ == QLatin1String("invite") ? QStringLiteral("Receive.wav")
                                                                      : QStringLiteral("Call.wav"));
}

// --- sending ---

void Call::send(const TAVInviteRecord& record, const QHostAddress& to, quint16 port, Until until)
{
    // A null address or port 0 is dropped silently, for example an unparsable public port.
    if (to.isNull() || port == 0)
        return;
    // Each record repeats for at most repeatForMs from its first send.
    Repeat r{protocol::buildAVInviteDatagram(record), to, port, until, clock_.elapsed() + core_.timings().repeatForMs};
    // The same step to the same place again (a repeated record) changes nothing.
    for (const Repeat& x : repeats_)
        if (x.datagram == r.datagram && x.to == to && x.port == port)
            return;
    core_.rendezvous_.udp().send(r.datagram, to, port);
    repeats_.push_back(std::move(r));
    // The repeat timer runs only while repeats_ holds entries; repeatTick stops it once the list
    // is empty.
    if (!repeatTimer_.isActive())
        repeatTimer_.start();
}

void Call::sendToRelay(const TAVInviteRecord& record, Until until)
{
    send(record, core_.rendezvous_.relayAddress(), core_.session_.state.ServerUdpPort, until);
}

void Call::sendEnd(TAVInviteRecord record)
{
    core_.sendEnd(record);
}

bool Call::repeatDone(const Repeat& r) const
{
    // The deadline ends a repeat whatever its condition says.
    if (clock_.elapsed() >= r.deadline)
        return true;
    switch (r.until) {
    case Until::Answered:
        // An invitation stops repeating once an accept set connecting_ or the state left Calling.
        return state_ != CallState::Calling || connecting_;
    case Until::InConversation:
        return state_ == CallState::InConversation || state_ == CallState::Idle;
    case Until::OnLocalPath:
        return PeerViaLan || state_ == CallState::Idle;
    }
    return true;
}

void Call::repeatTick()
{
    // Finished entries are pruned first, then every remaining datagram is resent.
    std::erase_if(repeats_, [this](const Repeat& r) { return repeatDone(r); });
    for (const Repeat& r : repeats_)
        core_.rendezvous_.udp().send(r.datagram, r.to, r.port);
    if (repeats_.empty())
        repeatTimer_.stop();
}

bool Call::sendMedia(const std::vector<std::uint8_t>& datagram)
{
    // Returns false until a confirm has supplied a media address and port.
    if (MediaIP.isNull() || MediaPort == 0)
        return false;
    return core_.rendezvous_.udp().send(datagram, MediaIP, MediaPort);
}

} // namespace oskel::client
