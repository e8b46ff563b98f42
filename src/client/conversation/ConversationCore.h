#pragma once

#include <QObject>

#include "client/conversation/HistoryStore.h"
#include "protocol/ConversationRecords.h"

namespace oskel::client {

class TdmMain;

// What the client does with received messages until the conversation windows exist:
// each "chat" and "multchat" is stored in the history and announced by a notice
// "NAME says:" with the text (deciphered when the server enciphers messages).
class ConversationCore : public QObject {
    Q_OBJECT
public:
    explicit ConversationCore(TdmMain& core, QObject* parent = nullptr);

    HistoryStore& history() { return history_; }

private:
    void chatArrived(const protocol::TChatRecord& record, const QString& text);
    void groupMessageArrived(const protocol::TMultChatRecord& record, const QString& memberList, const QString& text);
    QString readable(const QString& text) const;

    TdmMain& core_;
    HistoryStore history_;
};

} // namespace oskel::client
