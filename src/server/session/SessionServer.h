#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>
#include <spdlog/logger.h>

#include "protocol/DatagramRecords.h"
#include "server/accounts/Authenticator.h"
#include "server/accounts/PasswordHasher.h"
#include "server/accounts/SignInThrottle.h"
#include "server/base/ServerObserver.h"
#include "server/base/TaskPool.h"
#include "server/base/UnsignedConnections.h"
#include "server/session/ClientListener.h"
#include "server/session/ConnectionIndex.h"
#include "server/session/FloodLimits.h"
#include "server/session/PresenceBatcher.h"
#include "server/session/ReplySettings.h"
#include "server/session/Router.h"
#include "server/session/SignIn.h"
#include "server/store/DatabaseWorker.h"

namespace oskel::server {

// The TCP session service: accepts connections and hands their messages to the rooms
// that deal with them: SignIn (password check, repeated sign-in), the presence batches,
// Router (messages, stored rows) and the account changes a user makes himself. It is
// the listener of every connection and keeps the ConnectionIndex.
// Everything here runs on the one network thread; the database and password hashing
// run on their own threads and post their results back.
class SessionServer final : private ClientListener {
public:
    static constexpr std::uint64_t kStoredInFlight = Router::kStoredInFlight;

    // `throttle` and `unsignedConnections` are shared with the file service.
    SessionServer(asio::io_context& io, DatabaseWorker& db, PasswordHasher& hasher, TaskPool& hashPool,
                  SignInThrottle& throttle, UnsignedConnections& unsignedConnections, ServerObserver& observer,
                  std::shared_ptr<spdlog::logger> log);
    ~SessionServer();

    // Binds and listens; throws asio::system_error when the port cannot be bound.
    void listen(const asio::ip::tcp::endpoint& endpoint, const ReplySettings& settings);
    // What sign-in replies carry from now on.
    void setReplySettings(const ReplySettings& settings) { signIn_.setReplySettings(settings); }
    // What sessions signed in from now on may send.
    void setFloodLimits(const FloodLimits& limits) { floodLimits_ = limits; }
    // Told of every file offer before it goes out (who may download what).
    void setFileOffers(FileOffers* offers) { router_.setFileOffers(offers); }
    // Closes the listener and every connection (each runs its disconnect steps).
    void stop();
    std::uint16_t port() const;

    // KickOut: "kikout" with `reason`; with closeAfter the connection is closed after it.
    bool kickOut(std::uint64_t session, const std::string& reason, bool closeAfter);
    std::size_t connectionCount() const { return connections_.size(); }

    // The relayed invitation: to every signed-in connection of ToID, never stored.
    void relayInvite(const protocol::TAVInviteRecord& record) { router_.relayInvite(record); }

private:
    // ClientListener
    void onFrame(TClient& client, const protocol::Frame& frame) override;
    void onProtocolViolation(TClient& client, const std::string& error) override;
    void onSendQueueOverflow(TClient& client) override;
    void onSignInTimeout(TClient& client) override;
    bool beforeSend(TClient& client) override;
    void onStoredRowHandedOver(TClient& client, std::int64_t rowId) override;
    void onSendQueueDrained(TClient& client) override;
    void onClosed(TClient& client, std::deque<OutItem> unsent) override;
    std::vector<std::uint8_t>& readBuffer() override { return readBuffer_; }

    void doAccept();
    void replayHeld(TClient& client);
    void handleStatus(TClient& client, const protocol::Frame& frame);
    // "Invisible": "Offline" to others, "Invisible" to the user's own connections.
    void broadcastHidden(TClient& client);
    // After a sign-in: the session's rights; an "Invisible" of the user's other
    // connection told to the new one.
    void adoptSignIn(Connection& c);
    // Charges a signed-in session for what it sent; over a limit its reading pauses
    // until its buckets are positive again (back-pressure: nothing is dropped).
    void charge(TClient& client, std::uint64_t bytes, bool statusChange);
    void throttle(Connection& c);
    void handleChgPass(TClient& client, const protocol::Frame& frame);
    void handleChgInfo(TClient& client, const protocol::Frame& frame);
    // Runs `update` on the database thread and echoes `echo` to the session only when the
    // row was changed: a failed change is never confirmed.
    void confirmAfter(std::uint64_t id, const std::string& user, const char* what, SharedBytes echo,
                      std::function<bool(DatabaseWorker::Context&)> update, std::function<void()> then = {});
    // The account change that waited for hashing is done: what the session sent
    // meanwhile is handled and reading goes on.
    void changeDone(std::uint64_t id);

    // Presence changes go into the batcher and are handed to every signed-in
    // connection once per event-loop pass (one buffer shared by all, one queue item per
    // connection), instead of one queue item and one write per change and connection.
    // A connection that is sent anything else first takes the batches it has not had.
    void broadcastStatus(const std::string& userId, const std::string& status);
    void schedulePresenceFlush(std::chrono::steady_clock::time_point at);
    void flushPresence();
    // Hands a connection the presence changes it has not had yet; false when that
    // closed it (its queue passed the bound).
    bool catchUpPresence(Connection& c);

    asio::io_context& io_;
    DatabaseWorker& db_;
    Authenticator authenticator_;
    PasswordHasher& hasher_;
    TaskPool& hashPool_;
    UnsignedConnections& unsigned_;
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    ServerObserver& observer_;
    std::shared_ptr<spdlog::logger> log_;
    // False once this server is destroyed: what the database and hash threads post back
    // afterwards (sign-in results, pages, confirmations, deletions) goes nowhere. SignIn
    // and Router, members of this server, share it.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    ConnectionIndex connections_;
    PresenceBatcher presence_;
    Router router_;
    SignIn signIn_;

    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    std::uint64_t nextId_ = 1;
    bool presenceFlushPosted_ = false;
    asio::steady_timer presenceTimer_{io_};
    std::chrono::steady_clock::time_point presenceNextFlush_{};
    bool stopping_ = false;
    FloodLimits floodLimits_;
    std::vector<std::uint8_t> readBuffer_ = std::vector<std::uint8_t>(64 * 1024);
};

} // namespace oskel::server
