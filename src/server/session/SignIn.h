#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <asio.hpp>
#include <spdlog/logger.h>

#include "protocol/SessionRecords.h"
#include "protocol/StreamFramer.h"
#include "server/accounts/Authenticator.h"
#include "server/accounts/SignInThrottle.h"
#include "server/base/ServerObserver.h"
#include "server/session/ConnectionIndex.h"
#include "server/session/PresenceBatcher.h"
#include "server/session/ReplySettings.h"

namespace oskel::server {

// The sign-in of a connection: waits until the throttle lets it be checked (see
// SignInThrottle), checks the password off the network thread, signs out an earlier
// session of the same user, puts the connection in the index at the current presence
// position and queues the reply (record, directory, online list). A refused sign-in is
// answered with "faillog" and "kikout", and the connection is closed once they are
// written: every attempt needs a connection of its own.
class SignIn {
public:
    struct Hooks {
        // Signs out a connection: "kikout" with the reason, then closed.
        std::function<void(std::uint64_t connection, const std::string& reason)> kickOut;
        // The connection is signed in and its reply queued.
        std::function<void(Connection&)> signedIn;
        // The check is over (either way): the frames held meanwhile are to be handled.
        std::function<void(TClient&)> replayHeld;
    };

    // `serverAlive` turns false when the session server is destroyed: a password check
    // that ends after that goes nowhere.
    SignIn(asio::io_context& io, Authenticator& authenticator, SignInThrottle& throttle, ConnectionIndex& connections,
           PresenceBatcher& presence, ServerObserver& observer, std::shared_ptr<spdlog::logger> log,
           std::shared_ptr<std::atomic<bool>> serverAlive, Hooks hooks);

    void setReplySettings(const ReplySettings& settings) { settings_ = settings; }
    const ReplySettings& replySettings() const { return settings_; }

    // A "login" from a connection that has not signed in: it holds what comes next
    // until the check is over.
    void start(TClient& client, const protocol::Frame& login);

    // The online list of a sign-in reply: every open connection's user id and status.
    std::string onlineList() const;

private:
    // Waits the ticket's wait and rechecks it until it is zero, then checks the password.
    void await(TClient& client, const protocol::TLoginRecord& login, std::shared_ptr<SignInThrottle::Ticket> ticket,
               std::shared_ptr<asio::steady_timer> timer);
    void check(std::uint64_t id, const protocol::TLoginRecord& login, std::shared_ptr<SignInThrottle::Ticket> ticket);
    void finish(std::uint64_t id, const std::string& typedUserId, bool noDirectory, Authenticator::Result r);

    asio::io_context& io_;
    Authenticator& authenticator_;
    SignInThrottle& throttle_;
    ConnectionIndex& connections_;
    PresenceBatcher& presence_;
    ServerObserver& observer_;
    std::shared_ptr<spdlog::logger> log_;
    std::shared_ptr<std::atomic<bool>> serverAlive_;
    Hooks hooks_;
    ReplySettings settings_;
};

// An "Active Users" row of a connection.
ActiveUser activeUserRow(const TClient& client);
// Log line: local date and time, two blanks, the user id and the text.
std::string logLine(const std::string& userId, const std::string& text);

} // namespace oskel::server
