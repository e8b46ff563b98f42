#pragma once

#include <QObject>

#include "client/conversation/ConversationRegistry.h"
#include "client/conversation/HistoryStore.h"
#include "client/session/SessionServices.h"
#include "protocol/ConversationRecords.h"

namespace oskel::client {

class Conversation;
struct TUser;

// Received messages find their conversation: a "chat" the one-to-one conversation with
// its sender, a "multchat" the group conversation of its id; when there is none, one is
// opened (announced by conversationOpened, whose handler makes the window, shown when
// "POPMSG" says so) and, when "NOTIFYMSG" says so, a notice "NAME says:" shows the
// beginning of the text and names the conversation. Conversations belong to this object
// until their window closes them. Every conversation follows the connection (a notice
// when it is lost) and the presence of its members.
class ConversationCore : public QObject {
    Q_OBJECT
public:
    explicit ConversationCore(const SessionServices& session, QObject* parent = nullptr);
    ~ConversationCore() override;

    HistoryStore& history() { return history_; }
    ConversationRegistry& registry() { return registry_; }
    const SessionServices& session() const { return session_; }

    // A new conversation without members; the caller sets its kind and members. It is
    // in the registry until it is destroyed.
    Conversation* openConversation();
    // A new one-to-one conversation with this user, announced like one a message opened
    // (conversationOpened), with `show` instead of the "POPMSG" setting.
    Conversation* openOneToOne(const QString& peerId, const QString& peerName, bool show);
    // A sign-in or sign-out by hand ends every conversation at once.
    void closeAll();

signals:
    // A received message opened a conversation; `show` is the "POPMSG" setting.
    void conversationOpened(oskel::client::Conversation* conversation, bool show);

private:
    void chatArrived(const protocol::TChatRecord& record, const QString& text);
    void groupMessageArrived(const protocol::TMultChatRecord& record, const QString& memberList, const QString& text);
    void opened(Conversation* conversation, const QString& senderName, const QString& text);
    void signedInChanged(bool signedIn);
    void userStatusChanged(TUser* user);

    SessionServices session_;
    HistoryStore history_;
    ConversationRegistry registry_;
    bool connectionLost_ = false; // the conversations were told; they hear when it is back
};

} // namespace oskel::client
