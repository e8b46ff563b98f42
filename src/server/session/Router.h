#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio.hpp>
#include <spdlog/logger.h>

#include "protocol/DatagramRecords.h"
#include "server/base/FileOffers.h"
#include "server/session/ConnectionIndex.h"
#include "server/session/RoutedMessage.h"
#include "server/store/DatabaseWorker.h"

namespace oskel::server {

// Routes messages between signed-in users: chats, group messages and file offers to
// every connection of their addressees, or to the offline store for those not signed in;
// stored rows to a signed-in user a page at a time; and what a closing connection still
// had queued to another connection of its user or to the store.
class Router {
public:
    static constexpr std::uint64_t kStoredInFlight = 1024 * 1024;

    // `serverAlive` turns false when the session server is destroyed: pages and
    // deletions that the database thread finishes after that go nowhere.
    Router(asio::io_context& io, DatabaseWorker& db, ConnectionIndex& connections, std::shared_ptr<spdlog::logger> log,
           std::shared_ptr<std::atomic<bool>> serverAlive);

    // Told of every file offer before it is relayed or stored (null: nobody).
    void setFileOffers(FileOffers* offers) { offers_ = offers; }

    // A "chat", "multchat" or "filesend" from a signed-in connection. Returns the number
    // of addressees it went to (0 when it was refused).
    std::size_t route(const TClient& from, const protocol::Frame& frame);
    // The relayed invitation: to every signed-in connection of ToID, never stored.
    void relayInvite(protocol::TAVInviteRecord record);

    // Stored rows go to a signed-in connection a page at a time: at most
    // kStoredInFlight bytes of them queued, the next page read when less than half is.
    void requestStored(Connection& c);
    // A stored row was handed to the socket of `c` (null when it is gone): the row is
    // deleted, and the connection's next page read when its budget allows.
    void storedRowHandedOver(Connection* c, std::int64_t rowId);
    // What a closed connection still had queued: messages to another connection of the
    // addressee or to the store; stored rows stay in the store (another connection of
    // the user goes back for them).
    void reroute(const TClient& closed, std::deque<OutItem> items);
    // Deletes the rows handed over so far now (at a stop).
    void flushDeliveredRows();
    void stop();

private:
    // To every signed-in connection of the addressee; false when none is signed in.
    bool routeTo(const std::string& addressee, const SharedBytes& bytes, const RoutedMessage* routed);
    void storeOffline(const RoutedMessage& message, std::vector<std::string> addressees);
    void deliverStored(std::uint64_t id, OfflineStore::Page page);

    asio::io_context& io_;
    DatabaseWorker& db_;
    ConnectionIndex& connections_;
    std::shared_ptr<spdlog::logger> log_;
    std::shared_ptr<std::atomic<bool>> serverAlive_;
    FileOffers* offers_ = nullptr;
    asio::steady_timer deliveredTimer_{io_};
    // Stored rows queued on a connection or handed over but not yet deleted: a second
    // fetch for the same user leaves them out.
    std::unordered_map<std::int64_t, StoredCost> rowsInDelivery_;
    std::vector<std::int64_t> deliveredRows_;
    std::vector<StoredCost> deliveredCosts_;
};

} // namespace oskel::server
