/*
 * Keeps the open conversations in a vector in the order they were added, and hands out serial
 * numbers from a counter that only grows. The finders scan the list from the front and return the
 * first match, so an earlier entry wins over a later one with the same id.
 */
#include "client/conversation/ConversationRegistry.h"

#include <algorithm>

#include "client/conversation/Conversation.h"

namespace oskel::client {

std::uint64_t ConversationRegistry::add(Conversation* conversation)
{
    list_.push_back(conversation);
    // The pre-increment makes the first serial 1, so 0 is never handed out.
    return ++lastSerial_;
}

void ConversationRegistry::remove(Conversation* conversation)
{
    list_.erase(std::remove(list_.begin(), list_.end(), conversation), list_.end());
}

Conversation* ConversationRegistry::findOneToOne(const QString& peerId) const
{
    if (peerId.isEmpty()) // group and broadcast conversations have no peer
        return nullptr;
    for (Conversation* c : list_)
        if (c->PeerID == peerId)
            return c;
    return nullptr;
}

Conversation* ConversationRegistry::findGroup(const QString& chatId) const
{
    if (chatId.isEmpty()) // a record without a group id belongs to no group
        return nullptr;
    for (Conversation* c : list_)
        if (c->ChatID == chatId)
            return c;
    return nullptr;
}

Conversation* ConversationRegistry::findBySerial(std::uint64_t serial) const
{
    for (Conversation* c : list_)
        if (c->serial() == serial)
            return c;
    return nullptr;
}

} // namespace oskel::client
