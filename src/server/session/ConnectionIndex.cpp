/*
 * Keeps every connection record in a list, so each stays at one address: the id map holds list
 * iterators and the signed-in map holds plain pointers, both valid until remove() erases the
 * record.
 */
#include "server/session/ConnectionIndex.h"

#include <algorithm>

namespace oskel::server {

Connection& ConnectionIndex::add(SessionPtr client)
{
    // Read before the move below empties client.
    const std::uint64_t id = client->id();
    Connection c;
    c.client = std::move(client);
    connections_.push_back(std::move(c));
    byId_[id] = std::prev(connections_.end());
    return connections_.back();
}

Connection ConnectionIndex::remove(std::uint64_t id)
{
    const auto it = byId_.find(id);
    if (it == byId_.end())
        return {};
    // Out of the signed-in index first, so no pointer to the erased record is left behind.
    unindex(*it->second);
    Connection out = std::move(*it->second);
    connections_.erase(it->second);
    byId_.erase(it);
    return out;
}

Connection* ConnectionIndex::find(std::uint64_t id) const
{
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &*it->second;
}

void ConnectionIndex::index(Connection& c)
{
    if (c.indexed)
        return;
    signedIn_[c.client->foldedUserId()].push_back(&c);
    c.indexed = true;
}

void ConnectionIndex::unindex(Connection& c)
{
    if (!c.indexed)
        return;
    const auto it = signedIn_.find(c.client->foldedUserId());
    if (it != signedIn_.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), &c), v.end());
        // An emptied user's entry is erased, so the map only keeps users who have connections.
        if (v.empty())
            signedIn_.erase(it);
    }
    c.indexed = false;
}

const std::vector<Connection*>* ConnectionIndex::connectionsOf(const std::string& foldedUserId) const
{
    const auto it = signedIn_.find(foldedUserId);
    return it == signedIn_.end() || it->second.empty() ? nullptr : &it->second;
}

} // namespace oskel::server
