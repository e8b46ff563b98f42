#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <asio.hpp>
#include <spdlog/logger.h>

#include "server/accounts/Authenticator.h"
#include "server/base/UnsignedConnections.h"
#include "server/config/ServerSettings.h"
#include "server/files/FtpHost.h"
#include "server/files/PostGate.h"

namespace oskel::server {

class FtpSession;

// The FTP file service: clients upload a file under a new GUID name and the addressees
// download it by that name, resuming partial downloads. It runs on its own thread, so
// transfers never slow the TCP sessions. Only plain names inside the upload folder are
// served, and a file only to its uploader and to the users he offered it to
// (FileAccess); a stored file is never replaced; uploads need right 2 and are refused
// beyond the file size limit and the uploader's quota. Once a day, files older than
// FileRetentionDays that no stored offer names are removed. A connection must sign in
// within 30 seconds; until then it counts against MaxUnsignedPerAddress with the TCP
// connections of its address, and a refused sign-in closes it. A user has at most
// kSessionsPerUser signed-in sessions.
class FileService final : public FtpHost {
public:
    // Each transfer window of a client has a connection of its own.
    static constexpr int kSessionsPerUser = 16;

    FileService(const ServerSettings& settings, Authenticator& authenticator, SignInThrottle& throttle,
                UnsignedConnections& unsignedConnections, DatabaseWorker& db, FileAccess& access,
                std::shared_ptr<spdlog::logger> log);
    ~FileService();

    // Reads who may download what, binds and starts its thread; throws
    // asio::system_error when the port is taken.
    void start(const asio::ip::tcp::endpoint& endpoint);
    void stop();
    std::uint16_t port() const { return port_; }

    // Removes old files that no "FILE" row names, and forgets who could download them;
    // returns how many. Any thread.
    std::size_t cleanNow();

    // FtpHost: what the sessions need. Passive ports come from PasvPortMin..PasvPortMax.
    const ServerSettings& settings() const override { return settings_; }
    std::shared_ptr<PostGate> gate() const override { return gate_; }
    Authenticator& authenticator() override { return authenticator_; }
    SignInThrottle& throttle() override { return throttle_; }
    spdlog::logger& log() override { return *log_; }
    asio::io_context& io() override { return io_; }
    std::unique_ptr<asio::ip::tcp::acceptor> passiveAcceptor(const asio::ip::address& address) override;
    FileAccess& access() override { return access_; }
    bool sessionSignedIn(FtpSession& session, const std::string& foldedUser) override;
    void sessionEnded(FtpSession& session) override;

private:
    void doAccept();
    void scheduleCleaning(std::chrono::seconds after);

    ServerSettings settings_;
    Authenticator& authenticator_;
    SignInThrottle& throttle_;
    UnsignedConnections& unsigned_;
    DatabaseWorker& db_;
    FileAccess& access_;
    std::shared_ptr<spdlog::logger> log_;
    asio::io_context io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    asio::steady_timer cleaning_{io_};
    std::unordered_map<FtpSession*, std::shared_ptr<FtpSession>> sessions_;
    std::unordered_map<FtpSession*, std::string> signedIn_; // and as whom
    std::unordered_map<std::string, int> sessionsOf_;       // by folded user id
    std::thread thread_;
    std::future<void> cleaningRun_;
    std::uint16_t port_ = 0;
    // Answers that come after stop() go nowhere (a password check, for one).
    std::shared_ptr<PostGate> gate_ = std::make_shared<PostGate>();
};

} // namespace oskel::server
