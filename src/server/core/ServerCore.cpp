/*
 * Owns the server's parts and runs them on one network thread driven by io_. The constructor opens
 * the database worker, the hashing pool, the authenticator and the session, file-access and UDP
 * objects, then starts that thread. start() prepares the database, then binds the TCP, file and
 * UDP listeners on the network thread and gives them reply settings carrying the bound ports.
 * stop() ends the listening, and the destructor tears everything down in dependency order. Other
 * threads reach the network-thread objects through onNetworkThread(), which blocks until the
 * posted job has run.
 */
#include "server/core/ServerCore.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <future>

#include <algorithm>
#include <thread>

#include "protocol/TimeStamp.h"
#include "server/core/OpenFilesLimit.h"

namespace oskel::server {

namespace {
// The reply's char[51]: whole CR LF-ended lines only.
std::string addressLines(const std::vector<std::string>& addresses)
{
    std::string out;
    for (const auto& a : addresses) {
        if (out.size() + a.size() + 2 > 50)
            break;
        out += a + "\r\n";
    }
    return out;
}
} // namespace

// The work guard keeps io_.run() from returning while the network thread has nothing to do; it
// exists before the thread starts at the end of the body.
ServerCore::ServerCore(ServerSettings settings, ServerObserver& observer)
    : settings_(std::move(settings)), observer_(observer), log_(observer_.logger()), throttle_(settings_.signInLimits),
      work_(asio::make_work_guard(io_))
{
    observer_.setLevel(settings_.logLevel);
    db_ = std::make_unique<DatabaseWorker>(Database::open(settings_), log_);
    // Every connection costs a descriptor: the soft limit goes up to the hard one.
    const OpenFilesLimit files = raiseOpenFilesLimit();
    if (files.failed)
        log_->warn("open files: the soft limit of {} could not be raised to the hard limit of {}", files.before,
                   files.hard);
    else if (files.after != files.before)
        log_->info("open files: soft limit raised from {} to {} (the hard limit)", files.before, files.after);
    else
        log_->info("open files: limit {} (the hard limit)", files.after);

    // One hashing thread per core; they serve sign-ins and changes in arrival order.
    hashPool_ = std::make_unique<TaskPool>(std::max(1u, std::thread::hardware_concurrency()));
    // The authenticator and the session server share the hasher and the hashing pool created here.
    authenticator_ = std::make_unique<Authenticator>(*db_, hasher_, *hashPool_);
    // Refusals of the offline store reach the service log on the network thread.
    db_->setNotice([this](const std::string& line) { asio::post(io_, [this, line] { observer_.warningLine(line); }); });
    sessions_ = std::make_unique<SessionServer>(io_, *db_, hasher_, *hashPool_, throttle_, unsigned_, observer_, log_);
    fileAccess_ = std::make_unique<FileAccess>(*db_, log_);
    sessions_->setFileOffers(fileAccess_.get());
    udp_ = std::make_unique<UdpRendezvous>(io_, *sessions_, log_);
    // The thread starts last, once every object its handlers use exists.
    network_ = std::thread([this] { io_.run(); });
}

ServerCore::~ServerCore()
{
    stop();
    // Releasing the guard and then stopping io_ makes run() return even with handlers still
    // queued, so the join below returns.
    work_.reset();
    io_.stop();
    if (network_.joinable())
        network_.join();
    // Work still in flight finishes before the objects it refers to go: the database
    // jobs may hand hashing over, hashing may hand database jobs back (dropped now).
    db_->stop();
    hashPool_.reset();
    file_.reset();
    udp_.reset();
    sessions_.reset();
}

template <class F> auto ServerCore::onNetworkThread(F&& f) -> decltype(f())
{
    // The task lives on this stack and is captured by reference, which holds because result.get()
    // blocks until it has run. An exception thrown by f comes back through get(). Called on the
    // network thread itself, it would wait for a job queued behind its own caller.
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
}

std::vector<std::string> ServerCore::localAddresses()
{
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // ntohl turns the network-order address into the host-order integer that address_v4
            // takes.
            const asio::ip::address_v4 a(ntohl(in->sin_addr.s_addr));
            if (!a.is_loopback())
                out.push_back(a.to_string());
        }
        freeifaddrs(list);
    }
    if (out.empty())
        out.push_back("127.0.0.1");
    return out;
}

void ServerCore::convertStoredTexts()
{
    std::promise<void> done;
    // The job runs on the database worker; done and this stay valid because this thread waits on
    // done below.
    db_->post([this, &done](DatabaseWorker::Context& ctx) {
        try {
            const bool wanted = settings_.EncryptMsg;
            // Conversion runs only when the store's current form differs from EncryptMsg.
            if (ctx.offline.textsEnciphered(wanted) != wanted) {
                const auto r = ctx.offline.convertTexts(wanted);
                log_->info("stored texts {}: {} converted, {} left as they were (not cipher text), {} cut",
                           wanted ? "enciphered" : "deciphered", r.converted, r.leftAsTheyWere, r.cut);
            }
        } catch (const std::exception& e) {
            log_->error("stored texts not converted (tried again at the next start): {}", e.what());
        }
        // Reached on success and after a caught failure, so the wait below always ends.
        done.set_value();
    });
    done.get_future().wait();
}

ServerCore::StartResult ServerCore::start()
{
    // A second start while running reports success and changes nothing.
    if (running_)
        return {true, {}};
    if (!settings_.portsValid())
        return {false, "a port in the settings is not a number from 1 to 65535"};
    asio::error_code ec;
    const auto bindAddress = settings_.BindAddress.empty() ? asio::ip::address_v4::any()
                                                           : asio::ip::make_address_v4(settings_.BindAddress, ec);
    if (ec)
        return {false, "BindAddress \"" + settings_.BindAddress + "\" is not an IPv4 address"};
    // Before any sign-in can fetch them, the stored texts follow "Encrypt message";
    // then the store is counted against its bounds.
    convertStoredTexts();
    db_->setLimits(settings_.offlineLimits());
    observer_.setLevel(settings_.logLevel);
    // A negative setting, which only a program can set since reading clamps to 0..1,000,000, is
    // taken as 0: no bound.
    unsigned_.setMaxPerAddress(static_cast<std::size_t>(std::max(0, settings_.MaxUnsignedPerAddress)));
    db_->post([](DatabaseWorker::Context& ctx) { ctx.worker.loadCounters(ctx); });

    addresses_ = settings_.BindAddress.empty() ? localAddresses() : std::vector<std::string>{settings_.BindAddress};
    ReplySettings reply;
    reply.serverAddrs = addressLines(addresses_);
    reply.organisation = settings_.Organisation;
    reply.ftpPort = static_cast<std::uint16_t>(settings_.ftpServer);
    reply.encryptMsg = settings_.EncryptMsg;
    // 0 is sent when transfers are not limited: LimitFileTrans off with LimitFileSize 3 gives 0.
    reply.fileSizeLimit = settings_.LimitFileTrans ? settings_.LimitFileSize : 0;
    reply.signInTimeout = std::chrono::seconds(settings_.SignInTimeout);

    // Binding runs on the network thread, where the session and UDP objects run. Each failure
    // stops the services started before it and returns the error text.
    const StartResult bound = onNetworkThread([&]() -> StartResult {
        try {
            reply.tcpPort = static_cast<std::uint16_t>(settings_.tcpServer);
            reply.udpPort = static_cast<std::uint16_t>(settings_.udpServer);
            sessions_->listen({bindAddress, static_cast<std::uint16_t>(settings_.tcpServer)}, reply);
        } catch (const std::exception& e) {
            sessions_->stop();
            return {false, "TCP port " + std::to_string(settings_.tcpServer) + ": " + e.what()};
        }
        try {
            file_ = std::make_unique<FileService>(settings_, *authenticator_, throttle_, unsigned_, *db_, *fileAccess_,
                                                  log_);
            file_->start({bindAddress, static_cast<std::uint16_t>(settings_.ftpServer)});
        } catch (const std::exception& e) {
            file_.reset();
            sessions_->stop();
            return {false, "FTP port " + std::to_string(settings_.ftpServer) + ": " + e.what()};
        }
        try {
            udp_->open({bindAddress, static_cast<std::uint16_t>(settings_.udpServer)});
        } catch (const std::exception& e) {
            file_.reset();
            sessions_->stop();
            return {false, "UDP port " + std::to_string(settings_.udpServer) + ": " + e.what()};
        }
        // The ports are read back from the bound sockets, so a port given as 0 is known here.
        tcpPort_ = sessions_->port();
        ftpPort_ = file_->port();
        udpPort_ = udp_->port();
        return {true, {}};
    });
    if (!bound.started) {
        log_->error("services not started: {}", bound.error);
        return bound;
    }
    // Ports given as 0 (tests) are known only now: replies carry the bound ones.
    reply.tcpPort = tcpPort_;
    reply.ftpPort = ftpPort_;
    reply.udpPort = udpPort_;
    onNetworkThread([&] {
        sessions_->setReplySettings(reply);
        sessions_->setFloodLimits({settings_.SessionBytesPerSecond, settings_.SessionStatusPerSecond});
        udp_->setInviteRate(settings_.InvitesPerSecond);
        return 0;
    });
    running_ = true;
    observer_.stateChanged(true, addresses_);
    observer_.logLine(protocol::formatTimeStamp(protocol::DateTime::now()) + " Server started.");
    return {true, {}};
}

std::uint64_t ServerCore::droppedInvites()
{
    // The count is read on the network thread, the thread that runs udp_'s handlers.
    return onNetworkThread([this] { return udp_->droppedInvites(); });
}

void ServerCore::stop()
{
    if (!running_)
        return;
    // Sessions and UDP stop on the network thread; the file service is stopped from the calling
    // thread afterwards.
    onNetworkThread([this] {
        sessions_->stop();
        udp_->close();
        return 0;
    });
    if (file_) {
        file_->stop(); // ends every file-service connection
        file_.reset();
    }
    running_ = false;
    observer_.stateChanged(false, {});
    observer_.logLine(protocol::formatTimeStamp(protocol::DateTime::now()) + " Server stoped");
}

bool ServerCore::disconnect(std::uint64_t session, const std::string& reason)
{
    if (!running_)
        return false;
    // The result of kickOut on the network thread is returned as it stands.
    return onNetworkThread([&] { return sessions_->kickOut(session, reason, true); });
}

} // namespace oskel::server
