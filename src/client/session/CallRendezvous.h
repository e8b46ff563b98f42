#pragma once

#include <memory>

#include <QHostAddress>

#include "client/session/InvitationHandler.h"
#include "protocol/DatagramRecords.h"

namespace oskel::client {

class MediaSink;
class ServerConnection;
class UdpEndpoint;
struct SignInState;

// The session's side of the calls: sends invitation records to the server's rendezvous
// port, hands the records that arrive (relayed over TCP, or straight from a peer over
// UDP and addressed to us) to the invitation handler, and the "audio" and "video"
// datagrams to the media sink. Without a handler of its own it knows no call: the steps
// that expect an answer are answered with "avsEnd", so the other side stops ringing;
// without a sink, media are dropped.
class CallRendezvous {
public:
    CallRendezvous(const SignInState& state, UdpEndpoint& udp, const ServerConnection& connection);
    ~CallRendezvous();

    // Not owned; nullptr brings back the defaults.
    void setInvitationHandler(InvitationHandler* handler);
    void setMediaSink(MediaSink* sink);

    // An "avinvite" to the rendezvous port at the server address of the TCP connection.
    bool sendInvitationToServer(const protocol::TAVInviteRecord& record);
    // Where invitations and acceptances go through the server (at its rendezvous port):
    // the first probed server address that answered and sees us through address
    // translation, else the server address of the TCP connection.
    QHostAddress relayAddress() const;
    // An "avinvite" straight to a peer.
    bool sendInvitation(const protocol::TAVInviteRecord& record, const QHostAddress& to, quint16 port);
    // The server address of the TCP connection, as an IPv4 address (null when unknown).
    QHostAddress serverAddress() const;
    // The answer to a record whose call we do not know: the turned-around record as
    // "avsEnd" through the server.
    void answerUnknownCall(protocol::TAVInviteRecord turnedAround);

    // A record the server relayed over the TCP connection.
    void relayedInvitation(const protocol::TAVInviteRecord& record);

    UdpEndpoint& udp() { return udp_; }

private:
    class UnknownCalls;
    void udpInvitation(const protocol::TAVInviteRecord& record, const QHostAddress& from, quint16 port);

    const SignInState& state_;
    UdpEndpoint& udp_;
    const ServerConnection& connection_;
    std::unique_ptr<InvitationHandler> unknownCalls_;
    std::unique_ptr<MediaSink> noMedia_;
    InvitationHandler* invitations_ = nullptr;
    MediaSink* media_ = nullptr;
};

} // namespace oskel::client
