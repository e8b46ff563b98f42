#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/session/Connection.h"

namespace oskel::server {

// Every connection in order of acceptance, found by its id, and the signed-in ones by
// folded user id: finding the connections of an addressee costs one hash lookup.
class ConnectionIndex {
public:
    Connection& add(SessionPtr client);
    // Takes the connection out, first out of the index of signed-in connections.
    // Returns its record; an unknown id gives a record without a client.
    Connection remove(std::uint64_t id);
    Connection* find(std::uint64_t id) const;
    Connection* find(const TClient& client) const { return find(client.id()); }

    // Puts a signed-in connection in the index under its folded user id, or takes it out.
    void index(Connection& c);
    void unindex(Connection& c);
    // The signed-in connections of a user; null when there are none. Copy the list
    // before sending: a send may close a connection and change it.
    const std::vector<Connection*>* connectionsOf(const std::string& foldedUserId) const;

    const std::list<Connection>& all() const { return connections_; }
    std::size_t size() const { return connections_.size(); }

private:
    std::list<Connection> connections_;
    std::unordered_map<std::uint64_t, std::list<Connection>::iterator> byId_;
    std::unordered_map<std::string, std::vector<Connection*>> signedIn_;
};

} // namespace oskel::server
