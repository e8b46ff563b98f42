/*
 * Routes the UDP endpoint's invitation, audio and video datagrams to whichever handlers are
 * installed, falling back to built-in ones. The constructor points the endpoint's callbacks at
 * this object and the destructor clears them. Invitations addressed to this login are turned
 * around, then handed on. By default, invites and acceptances of unknown calls get an end-stage
 * reply sent to the server, and media goes to an empty sink.
 */
#include "client/session/CallRendezvous.h"

#include <QHostInfo>

#include "client/session/MediaSink.h"
#include "client/session/ServerConnection.h"
#include "client/session/SignInState.h"
#include "client/session/UdpEndpoint.h"
#include "client/session/WireText.h"
#include "protocol/AddressList.h"
#include "protocol/Datagram.h"

namespace oskel::client {

using protocol::AVStage;

// The default handler: it knows no call at all.
class CallRendezvous::UnknownCalls : public InvitationHandler {
public:
    explicit UnknownCalls(CallRendezvous& rendezvous) : rendezvous_(rendezvous) {}

    void relayedInvitation(const protocol::TAVInviteRecord& record) override
    {
        // An invitation or an acceptance for a call we have no window for; declines and
        // ends of unknown calls need no answer.
        if (record.stage() != AVStage::avsInvite && record.stage() != AVStage::avsAccept)
            return;
        // The reply starts as a copy, is turned around with this login's id and name, and gets its
        // end stage in answerUnknownCall.
        protocol::TAVInviteRecord reply = record;
        protocol::turnAround(reply, toWire(rendezvous_.state_.LoginID), toWire(rendezvous_.state_.LoginName));
        rendezvous_.answerUnknownCall(reply);
    }

    void directInvitation(const protocol::TAVInviteRecord& turnedAround, const QHostAddress&, quint16) override
    {
        // The record arrives already turned around by udpInvitation. Only accept, confirm and
        // confirmed stages are answered here; an invite is not.
        const AVStage s = turnedAround.stage();
        if (s == AVStage::avsAccept || s == AVStage::avsConfirm || s == AVStage::avsConfirmed)
            rendezvous_.answerUnknownCall(turnedAround);
    }

private:
    CallRendezvous& rendezvous_;
};

CallRendezvous::CallRendezvous(const SignInState& state, UdpEndpoint& udp, const ServerConnection& connection)
    : state_(state), udp_(udp), connection_(connection), unknownCalls_(std::make_unique<UnknownCalls>(*this)),
      noMedia_(std::make_unique<MediaSink>())
{
    // Until handlers are set, the built-ins owned by this object take everything, so neither
    // pointer is ever null.
    invitations_ = unknownCalls_.get();
    media_ = noMedia_.get();
    udp_.onInvitation = [this](const protocol::TAVInviteRecord& r, const QHostAddress& from, quint16 port) {
        udpInvitation(r, from, port);
    };
    udp_.onAudio = [this](const protocol::AudioDatagram& d, const QHostAddress& from, quint16 port) {
        media_->audio(d, from, port);
    };
    udp_.onVideo = [this](const protocol::VideoDatagram& d, const QHostAddress& from, quint16 port) {
        media_->video(d, from, port);
    };
}

CallRendezvous::~CallRendezvous()
{
    udp_.onInvitation = nullptr;
    udp_.onAudio = nullptr;
    udp_.onVideo = nullptr;
}

void CallRendezvous::setInvitationHandler(InvitationHandler* handler)
{
    // Passing null restores the default handler.
    invitations_ = handler ? handler : unknownCalls_.get();
}

void CallRendezvous::setMediaSink(MediaSink* sink)
{
    media_ = sink ? sink : noMedia_.get();
}

QHostAddress CallRendezvous::serverAddress() const
{
    // Tried in this order: a literal address in the host, then the connected socket's peer when no
    // proxy is in use, then the first IPv4 address of a blocking name lookup. The result is an
    // empty address when all of them fail.
    const QString& host = connection_.host();
    QHostAddress a(host);
    if (!a.isNull())
        return a;
    if (connection_.hasSocket() && !state_.UseProxy)
        return connection_.peerAddress();
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& h : info.addresses())
        if (h.protocol() == QAbstractSocket::IPv4Protocol)
            return h;
    return {};
}

bool CallRendezvous::sendInvitationToServer(const protocol::TAVInviteRecord& record)
{
    const QHostAddress to = serverAddress();
    // Without a server address or a known UDP port, nothing is sent and the result is false.
    if (to.isNull() || state_.ServerUdpPort == 0)
        return false;
    return udp_.send(protocol::buildAVInviteDatagram(record), to, state_.ServerUdpPort);
}

QHostAddress CallRendezvous::relayAddress() const
{
    const QString relay = udp_.relayAddress(connection_.host());
    const QHostAddress parsed(relay);
    // The endpoint's relay is used only when it differs from the server host and parses as an
    // address; otherwise the server address is used.
    return relay == connection_.host() || parsed.isNull() ? serverAddress() : parsed;
}

bool CallRendezvous::sendInvitation(const protocol::TAVInviteRecord& record, const QHostAddress& to, quint16 port)
{
    if (to.isNull() || port == 0)
        return false;
    return udp_.send(protocol::buildAVInviteDatagram(record), to, port);
}

void CallRendezvous::answerUnknownCall(protocol::TAVInviteRecord turnedAround)
{
    turnedAround.setStage(AVStage::avsEnd);
    sendInvitationToServer(turnedAround);
}

void CallRendezvous::relayedInvitation(const protocol::TAVInviteRecord& record)
{
    invitations_->relayedInvitation(record);
}

void CallRendezvous::udpInvitation(const protocol::TAVInviteRecord& record, const QHostAddress& from, quint16 port)
{
    // Datagrams meant for another login are counted as dropped and go no further.
    if (fromWire(record.ToID) != state_.LoginID) {
        udp_.countDrop();
        return;
    }
    protocol::TAVInviteRecord r = record;
    protocol::turnAround(r, toWire(state_.LoginID), toWire(state_.LoginName));
    invitations_->directInvitation(r, from, port);
}

} // namespace oskel::client
