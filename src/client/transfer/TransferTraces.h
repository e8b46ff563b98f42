#pragma once

#include <QObject>

namespace oskel::client {

class Conversation;
class ConversationRegistry;
class Transfer;
class TransferCore;

// Leaves a line in the conversation for every file sent or received in it: its name and
// size, and for a received file where it is, with a link that opens the folder. The
// conversation is the one-to-one conversation with the sender or the single recipient,
// or the group conversation of exactly the recipients; without one, nothing is written.
class TransferTraces : public QObject {
    Q_OBJECT
public:
    TransferTraces(TransferCore& transfers, ConversationRegistry& conversations, QObject* parent = nullptr);

    static Conversation* conversationOf(const ConversationRegistry& conversations, const Transfer& transfer);

private:
    void trace(const Transfer& transfer);

    ConversationRegistry& conversations_;
};

} // namespace oskel::client
