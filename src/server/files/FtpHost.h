#pragma once

#include <memory>
#include <string>

#include <asio.hpp>
#include <spdlog/logger.h>

#include "server/accounts/Authenticator.h"
#include "server/accounts/SignInThrottle.h"
#include "server/config/ServerSettings.h"
#include "server/files/FileAccess.h"
#include "server/files/PostGate.h"

namespace oskel::server {

class FtpSession;

// What an FTP session needs of the service that runs it, and all it may tell it.
class FtpHost {
public:
    virtual const ServerSettings& settings() const = 0;
    virtual Authenticator& authenticator() = 0;
    // Shared with the TCP sign-in: one count of failures per account and address.
    virtual SignInThrottle& throttle() = 0;
    virtual spdlog::logger& log() = 0;
    // For answers from other threads: dropped once the service stopped.
    virtual std::shared_ptr<PostGate> gate() const = 0;
    // The service's thread's context: sockets, timers and posted steps of the session.
    virtual asio::io_context& io() = 0;
    // A free passive-mode port, bound on `address`; null when none is free.
    virtual std::unique_ptr<asio::ip::tcp::acceptor> passiveAcceptor(const asio::ip::address& address) = 0;
    // Who may download which file; uploads and their quota.
    virtual FileAccess& access() = 0;
    // The session signed in as `foldedUser`; false when that user has as many sessions
    // as one may (the session then says so and closes).
    virtual bool sessionSignedIn(FtpSession& session, const std::string& foldedUser) = 0;
    // The session closed; the service lets it go.
    virtual void sessionEnded(FtpSession& session) = 0;

protected:
    ~FtpHost() = default;
};

} // namespace oskel::server
