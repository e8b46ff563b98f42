#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "client/media/CallTimings.h"
#include "client/media/MediaChannel.h"
#include "client/session/InvitationHandler.h"
#include "client/session/MediaSink.h"
#include "client/session/SessionServices.h"

namespace oskel::client {

class Call;
class CallRendezvous;
class Conversation;
class ConversationCore;

// The calls of the client: one Call for each one-to-one conversation that uses one. It
// takes over the session's invitation handler and media sink, finds the call of a
// record by its call id (FindCallWindow), opens the conversation of an invitation from
// someone we have no window with, and keeps the rule that at most one call runs at a
// time (AnyAVActive). Media datagrams reach the running call's channel only from the
// call's media address and with its call id; others are dropped and counted.
class CallCore : public QObject, public InvitationHandler, public MediaSink {
    Q_OBJECT
public:
    CallCore(const SessionServices& session, CallRendezvous& rendezvous, ConversationCore& conversations,
             QObject* parent = nullptr);
    ~CallCore() override;

    // Without a factory calls run without media.
    void setChannelFactory(MediaChannelFactory factory) { channels_ = std::move(factory); }
    void setTimings(const CallTimings& timings) { timings_ = timings; }
    const CallTimings& timings() const { return timings_; }
    // Asked before inviting and before accepting: are the devices set up? Calls back
    // with the answer (the wizard may run first). Without one they count as set up.
    using DeviceCheck = std::function<void(bool video, std::function<void(bool ready)> done)>;
    void setDeviceCheck(DeviceCheck check) { deviceCheck_ = std::move(check); }

    // The call of a one-to-one conversation, made on first use; nullptr for other kinds.
    Call* callOf(Conversation* conversation);
    // The call of this conversation if it has one.
    Call* findCall(const Conversation* conversation) const;
    // The user's one-to-one conversation: the open one, else a new one (shown).
    Conversation* conversationWith(const QString& userId);

    // Some call runs media (the one-at-a-time rule).
    bool AnyAVActive() const;
    // The call that holds this call id and is not idle (exact comparison).
    Call* FindCallWindow(const QString& callId) const;

    // Media datagrams dropped: unknown call, not running, or not from its peer.
    std::uint64_t mediaDropped() const { return mediaDropped_; }

    // InvitationHandler
    void relayedInvitation(const protocol::TAVInviteRecord& record) override;
    void directInvitation(const protocol::TAVInviteRecord& turnedAround, const QHostAddress& from,
                          quint16 port) override;
    // MediaSink
    void audio(const protocol::AudioDatagram& datagram, const QHostAddress& from, quint16 port) override;
    void video(const protocol::VideoDatagram& datagram, const QHostAddress& from, quint16 port) override;

signals:
    // A conversation got its call (its window shows the call's pages from now on).
    void callMade(oskel::client::Call* call);

private:
    friend class Call;

    Call* runningCall(const std::string& callId, const QHostAddress& from, quint16 port, bool video);
    void answerStrayMedia(const std::string& callId, const QHostAddress& from, quint16 port);
    void checkDevices(bool video, std::function<void(bool)> done);
    // Declines and ends go through the server, timings_.endCopies times: they expect no
    // answer, and one lost copy would leave the peer ringing or talking to nobody.
    void sendEnd(const protocol::TAVInviteRecord& record);
    void endTick();

    SessionServices session_;
    CallRendezvous& rendezvous_;
    ConversationCore& conversations_;
    MediaChannelFactory channels_;
    DeviceCheck deviceCheck_;
    CallTimings timings_;
    std::map<const Conversation*, std::unique_ptr<Call>> calls_;
    std::map<std::string, qint64> strayAnswered_; // call id -> when its stray media were last answered
    std::uint64_t mediaDropped_ = 0;
    struct EndCopies {
        protocol::TAVInviteRecord record;
        int left = 0;
    };
    std::vector<EndCopies> ends_;
    QTimer endTimer_;
    QElapsedTimer clock_;
};

} // namespace oskel::client
