#pragma once

#include <vector>

#include <QString>

namespace oskel::client {

class Conversation;

// The open conversations. Everything that opens, finds or closes one runs on the window
// thread (the dispatcher is driven by the connection's signals there), so the list needs
// no lock.
class ChatWindows {
public:
    void add(Conversation* conversation);
    void remove(Conversation* conversation);

    // The first conversation whose PeerID equals `peerId` exactly (case-sensitive).
    Conversation* FindChatWindow(const QString& peerId) const;
    // The first conversation whose ChatID equals `chatId` exactly.
    Conversation* FindGroupChatWindow(const QString& chatId) const;

    const std::vector<Conversation*>& all() const { return list_; }

private:
    std::vector<Conversation*> list_;
};

} // namespace oskel::client
