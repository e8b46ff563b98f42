/*
 * Runs the file service on its own io_context and thread. start loads download rights, binds the
 * listening socket, arms accepting and the daily cleaning, then starts the thread; stop closes
 * everything on that thread and joins it. Each accepted connection becomes an FtpSession held in
 * sessions_, which reports back through sessionSignedIn and sessionEnded so signed-in sessions can
 * be counted per folded user. passiveAcceptor picks data ports from the configured range, and
 * cleanNow deletes old files no stored offer names, then has FileAccess forget them.
 */
#include "server/files/FileService.h"

#include <sodium.h>
#include <sys/stat.h>

#include <future>
#include <unordered_set>

#include "server/files/FtpSession.h"

namespace oskel::server {

FileService::FileService(const ServerSettings& settings, Authenticator& authenticator, SignInThrottle& throttle,
                         UnsignedConnections& unsignedConnections, DatabaseWorker& db, FileAccess& access,
                         std::shared_ptr<spdlog::logger> log)
    : settings_(settings), authenticator_(authenticator), throttle_(throttle), unsigned_(unsignedConnections), db_(db),
      access_(access), log_(std::move(log))
{
}

FileService::~FileService()
{
    stop();
}

void FileService::start(const asio::ip::tcp::endpoint& endpoint)
{
    // A running instance is stopped first, so calling start again restarts the service.
    stop();
    try {
        access_.load();
    } catch (const std::exception& e) {
        // Uploads and their own downloads still work; earlier files stay closed.
        log_->error("file service: who may download which file cannot be read: {}", e.what());
    }
    // A previous stop left io_ stopped; without restart, run would return at once.
    io_.restart();
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io_);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true));
    // bind and listen throw on failure before the thread or the work guard exists, leaving the
    // service stopped.
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    port_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
    // Keeps io_.run from returning while no handler is pending.
    work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
    doAccept();
    if (settings_.FileRetentionDays > 0)
        scheduleCleaning(std::chrono::minutes(1));
    thread_ = std::thread([this] { io_.run(); });
    gate_->open(io_);
}

void FileService::stop()
{
    // Nothing to do when the service never started or is stopped already; the destructor relies on
    // this.
    if (!thread_.joinable())
        return;
    gate_->close();
    std::promise<void> done;
    // acceptor_, the sessions and their maps are touched only on the service thread, so teardown
    // is posted there; the caller waits on the promise, which is why `done` may be captured by
    // reference.
    asio::post(io_, [this, &done] {
        asio::error_code ec;
        if (acceptor_)
            acceptor_->close(ec);
        cleaning_.cancel();
        // Iterates a copy, so that whatever a session's stop changes in sessions_ cannot disturb
        // the loop.
        auto sessions = sessions_;
        for (auto& [raw, session] : sessions)
            session->stop();
        sessions_.clear();
        signedIn_.clear();
        sessionsOf_.clear();
        done.set_value();
    });
    done.get_future().wait();
    // A cleaning run uses this object from its own thread, so it must finish before the object can
    // be torn down.
    if (cleaningRun_.valid())
        cleaningRun_.wait();
    work_.reset();
    // Discards handlers still queued, such as the erases posted by sessionEnded; sessions_ is
    // already empty.
    io_.stop();
    thread_.join();
    acceptor_.reset();
}

void FileService::doAccept()
{
    acceptor_->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        // After close, the pending accept completes with operation_aborted; the other checks cover
        // a completion that raced the close.
        if (ec == asio::error::operation_aborted || !acceptor_ || !acceptor_->is_open())
            return;
        if (!ec) {
            asio::error_code peerError;
            // Null when the address holds its bound: the session says so and closes.
            auto slot = unsigned_.take(socket.remote_endpoint(peerError).address().to_string());
            auto session = std::make_shared<FtpSession>(*this, std::move(socket), std::move(slot));
            // Keyed by raw pointer so that sessionEnded can find the entry from a reference.
            sessions_[session.get()] = session;
            session->start();
            doAccept();
            return;
        }
        log_->warn("file service: accept: {}", ec.message());
        // A failed accept is retried after 50 ms instead of at once, so a lasting error does not
        // spin the thread; the timer keeps itself alive through its own capture.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
        timer->async_wait([this, timer](const asio::error_code& e) {
            if (!e && acceptor_ && acceptor_->is_open())
                doAccept();
        });
    });
}

bool FileService::sessionSignedIn(FtpSession& session, const std::string& foldedUser)
{
    int& n = sessionsOf_[foldedUser];
    // Example: were the limit 2, a third sign-in of the same user returns false and the count
    // stays 2.
    if (n >= kSessionsPerUser)
        return false;
    ++n;
    signedIn_[&session] = foldedUser;
    return true;
}

void FileService::sessionEnded(FtpSession& session)
{
    if (auto it = signedIn_.find(&session); it != signedIn_.end()) {
        // Only sessions that signed in are counted down; a user's entry is erased when it reaches
        // zero.
        if (auto n = sessionsOf_.find(it->second); n != sessionsOf_.end() && --n->second <= 0)
            sessionsOf_.erase(n);
        signedIn_.erase(it);
    }
    // Released after the current handler, which may still be running inside it.
    asio::post(io_, [this, session = &session] { sessions_.erase(session); });
}

std::unique_ptr<asio::ip::tcp::acceptor> FileService::passiveAcceptor(const asio::ip::address& address)
{
    const int min = settings_.PasvPortMin;
    // A maximum below the minimum is raised to it, giving a one-port range.
    const int max = std::max(settings_.PasvPortMax, min);
    const int count = max - min + 1;
    // A random port, so that nobody can tell the next one and connect to it first; the
    // ports after it when it is taken.
    const int first = static_cast<int>(randombytes_uniform(static_cast<std::uint32_t>(count)));
    for (int i = 0; i < count; ++i) {
        // Example: range 50000 to 50009 gives count 10; with first 7 the ports tried are 50007,
        // 50008, 50009, then 50000 through 50006.
        const int port = min + (first + i) % count;
        auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io_);
        asio::error_code ec;
        acceptor->open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
        // Closed data connections leave the port in TIME_WAIT for a minute; without
        // SO_REUSEADDR every transfer would use up one port of the range for that long.
        if (!ec)
            acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor->bind({address, static_cast<std::uint16_t>(port)}, ec);
        if (!ec)
            acceptor->listen(1, ec);
        if (!ec)
            return acceptor;
    }
    // Null when no port in the range could be opened, bound and listened on.
    return nullptr;
}

void FileService::scheduleCleaning(std::chrono::seconds after)
{
    cleaning_.expires_after(after);
    cleaning_.async_wait([this](const asio::error_code& ec) {
        if (ec)
            return;
        // The folder is walked on the cleaning's own thread, never on the transfers'.
        if (cleaningRun_.valid() && cleaningRun_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            scheduleCleaning(std::chrono::hours(24));
            return; // the previous run is still going
        }
        // The previous future is only replaced once ready, so the assignment does not block the
        // service thread.
        cleaningRun_ = std::async(std::launch::async, [this] {
            try {
                const std::size_t n = cleanNow();
                if (n)
                    log_->info("file service: {} old files removed", n);
            } catch (const std::exception& e) {
                log_->error("file service: cleaning failed: {}", e.what());
            }
        });
        scheduleCleaning(std::chrono::hours(24));
    });
}

std::size_t FileService::cleanNow()
{
    if (settings_.FileRetentionDays <= 0)
        return 0;
    // Names of every file a stored offer still names.
    std::promise<std::unordered_set<std::string>> names;
    auto future = names.get_future();
    db_.post([&names](DatabaseWorker::Context& ctx) {
        try {
            names.set_value(ctx.offline.offeredFileNames());
        } catch (...) {
            names.set_exception(std::current_exception());
        }
    });
    // get rethrows a database failure; in scheduled runs the surrounding catch logs it.
    const auto keep = future.get(); // no cleaning without knowing what to keep
    const auto folder = settings_.uploadFolder();
    // Example: a retention of 7 days removes files last written more than 168 hours ago.
    const auto cutoff =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24) * settings_.FileRetentionDays;
    std::vector<std::string> removed;
    std::error_code ec;
    // With an error code, an unreadable folder yields no entries and nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !entry.is_regular_file(ec) || keep.count(name))
            continue;
        // remove reports false when the file could not be deleted, and such a file is not reported
        // as removed.
        if (entry.last_write_time(ec) < cutoff && std::filesystem::remove(entry.path(), ec))
            removed.push_back(name);
    }
    if (!removed.empty())
        access_.forget(removed);
    return removed.size();
}

} // namespace oskel::server
