#include "client/session/InvitationHandler.h"

#include "client/session/TdmMain.h"
#include "protocol/AddressList.h"

namespace oskel::client {

using protocol::AVStage;

void InvitationHandler::relayedInvitation(TdmMain& core, const protocol::TAVInviteRecord& record)
{
    // An invitation or an acceptance for a call we have no window for; declines and ends
    // of unknown calls need no answer.
    if (record.stage() != AVStage::avsInvite && record.stage() != AVStage::avsAccept)
        return;
    protocol::TAVInviteRecord reply = record;
    protocol::turnAround(reply, core.state().LoginID.toStdString(), core.state().LoginName.toStdString());
    core.answerUnknownCall(reply);
}

void InvitationHandler::directInvitation(TdmMain& core, const protocol::TAVInviteRecord& turnedAround,
                                         const QHostAddress& from, quint16 port)
{
    (void)from;
    (void)port;
    const AVStage s = turnedAround.stage();
    if (s == AVStage::avsAccept || s == AVStage::avsConfirm || s == AVStage::avsConfirmed)
        core.answerUnknownCall(turnedAround);
}

} // namespace oskel::client
