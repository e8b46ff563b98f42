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
// served; a stored file is never replaced; uploads beyond the file size limit are
// refused. Once a day, files older than FileRetentionDays that no stored offer names
// are removed. A connection must sign in within 30 seconds; until then it counts
// against MaxUnsignedPerAddress with the TCP connections of its address, and a refused
// sign-in closes it.
class FileService final : public FtpHost {
public:
    FileService(const ServerSettings& settings, Authenticator& authenticator, SignInThrottle& throttle,
                UnsignedConnections& unsignedConnections, DatabaseWorker& db, std::shared_ptr<spdlog::logger> log);
    ~FileService();

    // Binds and starts its thread; throws asio::system_error when the port is taken.
    void start(const asio::ip::tcp::endpoint& endpoint);
    void stop();
    std::uint16_t port() const { return port_; }

    // Removes old files that no "FILE" row names; returns how many. Any thread.
    std::size_t cleanNow();

    // FtpHost: what the sessions need. Passive ports come from PasvPortMin..PasvPortMax.
    const ServerSettings& settings() const override { return settings_; }
    std::shared_ptr<PostGate> gate() const override { return gate_; }
    Authenticator& authenticator() override { return authenticator_; }
    SignInThrottle& throttle() override { return throttle_; }
    spdlog::logger& log() override { return *log_; }
    asio::io_context& io() override { return io_; }
    std::unique_ptr<asio::ip::tcp::acceptor> passiveAcceptor(const asio::ip::address& address) override;
    void sessionEnded(FtpSession& session) override;

private:
    void doAccept();
    void scheduleCleaning(std::chrono::seconds after);

    ServerSettings settings_;
    Authenticator& authenticator_;
    SignInThrottle& throttle_;
    UnsignedConnections& unsigned_;
    DatabaseWorker& db_;
    std::shared_ptr<spdlog::logger> log_;
    asio::io_context io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    asio::steady_timer cleaning_{io_};
    std::unordered_map<FtpSession*, std::shared_ptr<FtpSession>> sessions_;
    std::thread thread_;
    std::future<void> cleaningRun_;
    std::uint16_t port_ = 0;
    int nextPassivePort_ = 0;
    // Answers that come after stop() go nowhere (a password check, for one).
    std::shared_ptr<PostGate> gate_ = std::make_shared<PostGate>();
};

} // namespace oskel::server
