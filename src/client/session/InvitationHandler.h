#pragma once

#include <QHostAddress>

#include "protocol/DatagramRecords.h"

namespace oskel::client {

class TdmMain;

// Receives the voice and video invitation records: those the server relayed over TCP
// and those that came straight from a peer (already addressed to us and turned around).
// The default knows no call at all: it answers the steps that expect an answer with
// "avsEnd" through the server, so the other side stops ringing.
class InvitationHandler {
public:
    virtual ~InvitationHandler() = default;
    virtual void relayedInvitation(TdmMain& core, const protocol::TAVInviteRecord& record);
    virtual void directInvitation(TdmMain& core, const protocol::TAVInviteRecord& turnedAround,
                                  const QHostAddress& from, quint16 port);
};

} // namespace oskel::client
