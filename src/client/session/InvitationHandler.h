#pragma once

#include <QHostAddress>

#include "protocol/DatagramRecords.h"

namespace oskel::client {

// Receives the voice and video invitation records: those the server relayed over TCP
// and those that came straight from a peer (already addressed to us and turned around).
class InvitationHandler {
public:
    virtual ~InvitationHandler() = default;
    virtual void relayedInvitation(const protocol::TAVInviteRecord& record) = 0;
    virtual void directInvitation(const protocol::TAVInviteRecord& turnedAround, const QHostAddress& from,
                                  quint16 port) = 0;
};

} // namespace oskel::client
