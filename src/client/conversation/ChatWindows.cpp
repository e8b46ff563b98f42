#include "client/conversation/ChatWindows.h"

#include <algorithm>

#include "client/conversation/Conversation.h"

namespace oskel::client {

void ChatWindows::add(Conversation* conversation)
{
    list_.push_back(conversation);
}

void ChatWindows::remove(Conversation* conversation)
{
    list_.erase(std::remove(list_.begin(), list_.end(), conversation), list_.end());
}

Conversation* ChatWindows::FindChatWindow(const QString& peerId) const
{
    if (peerId.isEmpty()) // group and broadcast conversations have no peer
        return nullptr;
    for (Conversation* c : list_)
        if (c->PeerID == peerId)
            return c;
    return nullptr;
}

Conversation* ChatWindows::FindGroupChatWindow(const QString& chatId) const
{
    if (chatId.isEmpty()) // a record without a group id belongs to no group
        return nullptr;
    for (Conversation* c : list_)
        if (c->ChatID == chatId)
            return c;
    return nullptr;
}

} // namespace oskel::client
