#pragma once

#include <QObject>
#include <QString>

#include "client/session/TUser.h"
#include "protocol/ConversationRecords.h"
#include "protocol/DatagramRecords.h"

namespace oskel::client {

// What the session tells the cores after it: the sign-in state, a user's hand on it, and
// the server's messages that belong to them. The dispatcher emits them while the read
// that brought the message is handled, inside its database transaction. A test drives a
// core by emitting them itself.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void signedInChanged(bool signedIn);
    // The user signed in or out by hand: conversations and transfers of the old session end.
    void sessionChangedByUser();
    // A user's presence was stored (conversation windows follow it).
    void userStatusChanged(oskel::client::TUser* user);
    void chatArrived(const oskel::protocol::TChatRecord& record, const QString& text);
    void groupMessageArrived(const oskel::protocol::TMultChatRecord& record, const QString& memberList,
                             const QString& text);
    void fileOfferArrived(const oskel::protocol::TFileSendRecord& record);
    void invitationArrived(const oskel::protocol::TAVInviteRecord& record);
};

} // namespace oskel::client
