#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "client/conversation/Conversation.h"
#include "client/media/CallTimings.h"
#include "client/media/MediaChannel.h"
#include "protocol/DatagramRecords.h"

namespace oskel::client {

class CallCore;
class Conversation;

// What the user sees of a call in a one-to-one conversation.
enum class CallState {
    Idle,           // the member page
    Calling,        // we invited; the voice or video page, ringing
    Asked,          // an invitation arrived; the question page, ringing
    Accepted,       // we accepted; the question page, ringing, until the path is up
    InConversation, // media run; the voice or video page
};
const char* callStateName(CallState state);

// The call state of one one-to-one conversation, without its window: the invitation
// handshake over "avinvite" records (relayed by the server and straight between the
// two clients), the media address and its one-way move to the local network, the ring,
// the notices in the conversation, and the media channel while the call runs. Steps
// that expect an answer are sent again every repeatMs, unchanged, until the answer
// arrives or repeatForMs pass; a call nobody answers, or whose path never comes up,
// ends with a notice on both sides. The window follows `pageChanged`.
class Call : public QObject, private MediaOut {
    Q_OBJECT
public:
    Call(CallCore& core, Conversation& conversation);
    ~Call() override;

    Conversation& conversation() const { return *conversation_; }
    CallState state() const { return state_; }
    // The side panel's page: "memberlist", "invite", "audio" or "video".
    const QString& SidePage() const { return sidePage_; }
    // The question of the invite page: the inviter's name and what he asks for.
    const QString& question() const { return question_; }
    // The other side as the directory names him.
    QString peerName() const;
    // The running or last call is a video call.
    bool isVideo() const { return video_; }

    // The commands of the window.
    void invite(bool video); // "Start Talking", "Start Camera"
    void accept();           // "Accept"
    void decline();          // "Decline"
    void hangUp();           // "Stop" on the voice or the video page
    void windowClosed();     // declines or hangs up, as the page shown says

    // The channel of the running call (nullptr otherwise).
    MediaChannel* channel() const { return channel_.get(); }
    // Where media of this call may come from: every media address it has had.
    bool fromPeer(const QHostAddress& address, quint16 port) const;

    // The call's fields, as the handshake keeps them.
    QString CallID;
    protocol::TAVInviteRecord StoredInvite;
    QHostAddress MediaIP;
    quint16 MediaPort = 0;
    bool PeerViaLan = false;
    bool VoiceActive = false;
    bool VideoActive = false;

signals:
    void pageChanged(const QString& page);
    void stateChanged(oskel::client::CallState state);
    // The media address was taken or moved to the local path.
    void mediaChanged();

private:
    friend class CallCore;

    // From CallCore, already matched to this call.
    void invitationArrived(const protocol::TAVInviteRecord& record);
    void acceptArrived(const protocol::TAVInviteRecord& turnedAround, const QHostAddress* from, quint16 port);
    void confirmArrived(const protocol::TAVInviteRecord& turnedAround, const QHostAddress& from, quint16 port);
    void confirmedArrived(const protocol::TAVInviteRecord& turnedAround, const QHostAddress& from, quint16 port);
    void declineArrived(const protocol::TAVInviteRecord& record);
    void endArrived(const protocol::TAVInviteRecord& record);

    // A copy of a handshake step that is sent again until `until` no longer holds.
    enum class Until { Answered, InConversation, OnLocalPath };
    struct Repeat {
        std::vector<std::uint8_t> datagram;
        QHostAddress to;
        quint16 port = 0;
        Until until = Until::Answered;
        qint64 deadline = 0;
    };
    void send(const protocol::TAVInviteRecord& record, const QHostAddress& to, quint16 port, Until until);
    void sendToRelay(const protocol::TAVInviteRecord& record, Until until);
    // Declines and ends: through the server, a few copies.
    void sendEnd(protocol::TAVInviteRecord record);
    void repeatTick();
    bool repeatDone(const Repeat& r) const;

    protocol::TAVInviteRecord ownRecord(protocol::AVStage stage) const;
    void takeMediaAndStart(const protocol::TAVInviteRecord& record, const QHostAddress& from, quint16 port);
    void StartVoice();
    void StartVideo();
    void StopAV();
    void setPage(const QString& page);
    void setState(CallState state);
    void ended(const QString& notice);
    void ringTick();
    void noAnswer();
    void pathFailed();
    bool sendMedia(const std::vector<std::uint8_t>& datagram) override;

    CallCore& core_;
    QPointer<Conversation> conversation_;
    CallState state_ = CallState::Idle;
    QString sidePage_ = QStringLiteral("memberlist");
    QString question_;
    bool video_ = false;
    // An acceptance arrived for the call we made: the path is being made.
    bool connecting_ = false;
    std::vector<std::pair<QHostAddress, quint16>> mediaSources_;
    std::unique_ptr<MediaChannel> channel_;
    std::vector<Repeat> repeats_;
    QElapsedTimer clock_;
    QElapsedTimer ringingFor_;
    QElapsedTimer acceptedFor_;
    // Our invitation given up for the peer's crossing one: ended when that call ends.
    std::optional<protocol::TAVInviteRecord> withdrawn_;
    QTimer ringTimer_;
    QTimer repeatTimer_;
    QTimer noAnswerTimer_;
    QTimer pathTimer_;
};

} // namespace oskel::client
