#pragma once

#include <QObject>

#include "client/conversation/ChatWindows.h"
#include "client/conversation/HistoryStore.h"
#include "protocol/ConversationRecords.h"

namespace oskel::client {

class Conversation;
class TdmMain;
struct TUser;

// Received messages find their conversation: a "chat" the one-to-one conversation with
// its sender, a "multchat" the group conversation of its id; when there is none, one is
// opened (announced by conversationOpened, whose handler makes the window, shown when
// "POPMSG" says so) and, when "NOTIFYMSG" says so, a notice "NAME says:" shows the
// beginning of the text. Conversations belong to this object until their window closes
// them. Every conversation follows the connection (a notice when it is lost) and the
// presence of its members.
class ConversationCore : public QObject {
    Q_OBJECT
public:
    explicit ConversationCore(TdmMain& core, QObject* parent = nullptr);
    ~ConversationCore() override;

    HistoryStore& history() { return history_; }
    ChatWindows& windows() { return windows_; }

    // A new conversation without members; the caller sets its kind and members. It is
    // in the registry until it is destroyed.
    Conversation* openConversation();
    // A sign-in or sign-out by hand ends every conversation at once.
    void closeAll();

signals:
    // A received message opened a conversation; `show` is the "POPMSG" setting.
    void conversationOpened(oskel::client::Conversation* conversation, bool show);
    // The notice text that announces a conversation (a click on it brings its window up).
    void announced(oskel::client::Conversation* conversation, const QString& noticeText);

private:
    void chatArrived(const protocol::TChatRecord& record, const QString& text);
    void groupMessageArrived(const protocol::TMultChatRecord& record, const QString& memberList, const QString& text);
    void opened(Conversation* conversation, const QString& senderName, const QString& text);
    void signedInChanged(bool signedIn);
    void userStatusChanged(TUser* user);

    TdmMain& core_;
    HistoryStore history_;
    ChatWindows windows_;
};

} // namespace oskel::client
