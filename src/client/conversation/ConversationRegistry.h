#pragma once

#include <cstdint>
#include <vector>

#include <QString>

namespace oskel::client {

class Conversation;

// The open conversations, in the order they were opened (the registry that the
// described system calls ChatWindows, with its finders FindChatWindow and
// FindGroupChatWindow). Every conversation gets a serial number here that no other gets
// in this process; notices name their conversation by it. Everything that opens, finds
// or closes one runs on the window thread, so the list needs no lock.
class ConversationRegistry {
public:
    // Adds the conversation and returns its serial number.
    std::uint64_t add(Conversation* conversation);
    void remove(Conversation* conversation);

    // The first one-to-one conversation whose PeerID equals `peerId` exactly (case-sensitive).
    Conversation* findOneToOne(const QString& peerId) const;
    // The first group conversation whose ChatID equals `chatId` exactly.
    Conversation* findGroup(const QString& chatId) const;
    // The conversation of this serial number, if it is still open.
    Conversation* findBySerial(std::uint64_t serial) const;

    const std::vector<Conversation*>& all() const { return list_; }

private:
    std::vector<Conversation*> list_;
    std::uint64_t lastSerial_ = 0;
};

} // namespace oskel::client
