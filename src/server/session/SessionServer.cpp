#include "server/session/SessionServer.h"

#include <algorithm>

#include "protocol/MessageBuilder.h"
#include "protocol/Rights.h"
#include "protocol/Utf8Text.h"
#include "server/base/UserId.h"

namespace oskel::server {

using namespace protocol;

namespace {
SharedBytes share(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

bool isStatusName(std::string_view s)
{
    for (const char* name : {"Online", "Away", "Busy", "N/A", "Invisible", "Offline"})
        if (s == name)
            return true;
    return false;
}
} // namespace

SessionServer::SessionServer(asio::io_context& io, DatabaseWorker& db, PasswordHasher& hasher, TaskPool& hashPool,
                             SignInThrottle& throttle, UnsignedConnections& unsignedConnections,
                             ServerObserver& observer, std::shared_ptr<spdlog::logger> log)
    : io_(io), db_(db), authenticator_(db, hasher, hashPool), hasher_(hasher), hashPool_(hashPool),
      unsigned_(unsignedConnections), observer_(observer), log_(std::move(log)),
      router_(io, db, connections_, log_, alive_),
      signIn_(io, authenticator_, throttle, connections_, presence_, observer_, log_, alive_,
              {[this](std::uint64_t id, const std::string& reason) { kickOut(id, reason, true); },
               [this](Connection& c) {
                   adoptSignIn(c);
                   router_.requestStored(c);
               },
               [this](TClient& c) { replayHeld(c); }})
{
}

SessionServer::~SessionServer()
{
    *alive_ = false;
}

void SessionServer::listen(const asio::ip::tcp::endpoint& endpoint, const ReplySettings& settings)
{
    signIn_.setReplySettings(settings);
    stopping_ = false;
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io_);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    acceptor_ = std::move(acceptor);
    doAccept();
}

std::uint16_t SessionServer::port() const
{
    asio::error_code ec;
    return acceptor_ ? acceptor_->local_endpoint(ec).port() : 0;
}

void SessionServer::doAccept()
{
    if (!acceptor_)
        return;
    acceptor_->async_accept([this, alive = alive_](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (!*alive || stopping_ || !acceptor_)
            return;
        if (ec) {
            if (ec == asio::error::operation_aborted)
                return;
            // Out of descriptors or the like: try again shortly instead of spinning.
            log_->warn("accept: {}", ec.message());
            auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
            timer->async_wait([this, alive, timer](const asio::error_code&) {
                if (*alive)
                    doAccept();
            });
            return;
        }
        asio::error_code peerError;
        const std::string address = socket.remote_endpoint(peerError).address().to_string();
        auto slot = unsigned_.take(address);
        if (!slot) {
            // This address holds its bound of connections that have not signed in.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastRefusalLog_ >= std::chrono::minutes(1)) {
                lastRefusalLog_ = now;
                log_->warn("{}: more than {} connections that have not signed in; further ones are closed at once",
                           address, unsigned_.maxPerAddress());
            }
            socket.close(peerError);
            doAccept();
            return;
        }
        const std::uint64_t id = nextId_++;
        auto session = std::make_shared<TClient>(static_cast<ClientListener&>(*this), std::move(socket), id);
        connections_.add(session).unsignedSlot = std::move(slot);
        observer_.userAdded(activeUserRow(*session));
        observer_.userCount(connections_.size());
        session->start(signIn_.replySettings().signInTimeout);
        doAccept();
    });
}

void SessionServer::stop()
{
    stopping_ = true;
    if (acceptor_) {
        asio::error_code ec;
        acceptor_->close(ec);
        acceptor_.reset();
    }
    std::vector<SessionPtr> all;
    all.reserve(connections_.size());
    for (const auto& c : connections_.all())
        all.push_back(c.client);
    for (auto& s : all)
        s->close();
    router_.stop();
}

void SessionServer::onFrame(TClient& s, const Frame& frame)
{
    if (s.state() == TClient::State::Checking) {
        s.holdFrame(frame); // handled in order once the password check is done
        return;
    }
    if (s.state() == TClient::State::Connected) {
        // Before sign-in only "login" and "alive" count.
        if (frame.command == Command::Login)
            signIn_.start(s, frame);
        else if (frame.command != Command::Alive)
            log_->debug("{}:{} sent \"{}\" before signing in; dropped", s.peerIp(), s.peerPort(),
                        std::string(frame.header.name()));
        return;
    }
    if (s.state() != TClient::State::SignedIn)
        return;
    if (const Connection* c = connections_.find(s); c && (c->changePending || c->throttled)) {
        // In order, after a change that waits for hashing, or while over its limit (the
        // rest of the read waits until the buckets are positive).
        s.holdFrame(frame);
        return;
    }
    std::size_t addressees = 1;
    switch (frame.command) {
    case Command::Status:
        handleStatus(s, frame);
        break;
    case Command::FileSend:
        if (!hasRight(s.rights(), Right::File)) {
            log_->info("{}: \"filesend\" refused: no right to send files", s.userId());
            break;
        }
        router_.route(s, frame);
        break;
    case Command::Chat:
    case Command::MultChat:
        addressees = std::max<std::size_t>(1, router_.route(s, frame));
        break;
    case Command::ChgPass:
        handleChgPass(s, frame);
        break;
    case Command::ChgInfo:
        handleChgInfo(s, frame);
        break;
    default:
        break; // "alive", and a repeated "login"
    }
    if (s.open())
        charge(s, frame.bytes.size() * addressees, frame.command == Command::Status);
}

void SessionServer::charge(TClient& s, std::uint64_t bytes, bool statusChange)
{
    Connection* c = connections_.find(s);
    if (!c)
        return;
    const auto now = std::chrono::steady_clock::now();
    c->sentBytes.charge(static_cast<double>(bytes), now);
    if (statusChange)
        c->statusChanges.charge(1, now);
    throttle(*c);
}

void SessionServer::throttle(Connection& c)
{
    if (c.throttled)
        return; // a wait is running
    const auto now = std::chrono::steady_clock::now();
    const auto wait = std::max(c.sentBytes.untilPositive(now), c.statusChanges.untilPositive(now));
    if (wait <= std::chrono::steady_clock::duration::zero())
        return;
    c.throttled = true;
    c.client->pauseReading();
    auto timer = std::make_shared<asio::steady_timer>(io_, wait);
    timer->async_wait([this, alive = alive_, id = c.client->id(), timer](const asio::error_code&) {
        if (!*alive)
            return;
        Connection* again = connections_.find(id);
        if (!again)
            return;
        again->throttled = false;
        throttle(*again); // a timer that ran early waits again
        if (!again->throttled && again->client->state() == TClient::State::SignedIn)
            replayHeld(*again->client); // the held messages, then reading again
    });
}

void SessionServer::replayHeld(TClient& s)
{
    auto held = s.takeHeldFrames();
    for (const auto& h : held) {
        if (!s.open())
            return;
        onFrame(s, h.view());
    }
    const Connection* c = connections_.find(s);
    if (s.open() && s.state() != TClient::State::Checking && !(c && (c->changePending || c->throttled)))
        s.resumeReading();
}

void SessionServer::broadcastStatus(const std::string& userId, const std::string& status)
{
    TStatusRecord record;
    record.UserID = userId;
    record.Status = status;
    presence_.add(buildStatus(record));
    // Due now (after the running handlers), or when the pause after the last flush ends.
    schedulePresenceFlush(presenceNextFlush_);
}

void SessionServer::schedulePresenceFlush(std::chrono::steady_clock::time_point at)
{
    if (presenceFlushPosted_)
        return;
    presenceFlushPosted_ = true;
    if (at <= std::chrono::steady_clock::now()) {
        asio::post(io_, [this, alive = alive_] {
            if (*alive)
                flushPresence();
        });
        return;
    }
    presenceTimer_.expires_at(at);
    presenceTimer_.async_wait([this, alive = alive_](const asio::error_code& ec) {
        if (!ec && *alive)
            flushPresence();
    });
}

bool SessionServer::catchUpPresence(Connection& c)
{
    TClient& client = *c.client;
    return presence_.catchUp(c.presencePosition,
                             [&client](const PresenceBatcher::Batch& batch) { return client.enqueue({batch}); });
}

bool SessionServer::beforeSend(TClient& s)
{
    if (!s.signedIn())
        return true;
    Connection* c = connections_.find(s);
    return !c || catchUpPresence(*c);
}

void SessionServer::flushPresence()
{
    presenceFlushPosted_ = false;
    const std::uint64_t sealedEnd = presence_.beginFlush();
    if (!presence_.hasSealed())
        return;
    // Held by shared pointer: a connection closed on the way (its queue passed the
    // bound) may take others with it.
    std::vector<SessionPtr> targets;
    targets.reserve(connections_.size());
    for (const auto& c : connections_.all())
        if (c.client->signedIn() && c.presencePosition != sealedEnd)
            targets.push_back(c.client);
    for (const auto& t : targets)
        if (t->signedIn())
            if (Connection* c = connections_.find(*t))
                catchUpPresence(*c);
    // Every signed-in connection has the batches up to sealedEnd now. A batch sealed on
    // the way (a connection closed and its "Offline" went out) stays for the next flush,
    // which its broadcast has asked for.
    if (presence_.endFlush(sealedEnd))
        schedulePresenceFlush(std::chrono::steady_clock::now());
    presenceNextFlush_ = std::chrono::steady_clock::now() + PresenceBatcher::pauseAfter(targets.size());
}

void SessionServer::handleStatus(TClient& s, const Frame& frame)
{
    const TStatusRecord record = TStatusRecord::decode(frame.body);
    if (!sameUserId(record.UserID, s.userId()) || !isStatusName(record.Status)) {
        log_->debug("{}: \"status\" for {} / {} refused", s.userId(), record.UserID, record.Status);
        return;
    }
    std::string status = record.Status;
    if (status == "Invisible" && !hasRight(s.rights(), Right::Invisible)) {
        log_->info("{}: \"Invisible\" without the right; taken as \"Online\"", s.userId());
        status = "Online";
    }
    if (status != "Invisible") {
        s.setStatus(status, status);
        broadcastStatus(s.userId(), status);
        return;
    }
    s.setStatus("Offline", status);
    broadcastHidden(s);
}

void SessionServer::broadcastHidden(TClient& s)
{
    // Others hear "Offline"; the user's own connections hear "Invisible". The presence
    // batches are shared by every connection, so the user's own connections are caught
    // up first, the "Offline" goes into a batch of its own, and they skip that batch.
    std::vector<SessionPtr> own;
    if (const auto* conns = connections_.connectionsOf(s.foldedUserId()))
        for (const Connection* c : *conns)
            own.push_back(c->client);
    // A connection closed while it is caught up adds its "Offline" to the open batch,
    // which the user's connections are to get: catch them up until nothing is open.
    do {
        for (const auto& o : own)
            if (Connection* c = connections_.find(*o))
                catchUpPresence(*c);
    } while (presence_.hasOpen());
    const std::uint64_t before = presence_.position();
    TStatusRecord record;
    record.UserID = s.userId();
    record.Status = "Offline";
    presence_.add(buildStatus(record));
    const std::uint64_t after = presence_.seal();
    record.Status = "Invisible";
    const SharedBytes invisible = share(buildStatus(record));
    for (const auto& o : own)
        if (Connection* c = connections_.find(*o)) {
            if (c->presencePosition == before)
                c->presencePosition = after;
            o->send({invisible});
        }
    schedulePresenceFlush(presenceNextFlush_);
}

void SessionServer::adoptSignIn(Connection& c)
{
    TClient& s = *c.client;
    // The rights of the account the sign-in reply was built from; the directory read
    // now is that one or a newer one.
    const DirectoryPtr directory = db_.directory();
    // The bytes' burst: a second's worth, at least one broadcast to the whole directory
    // (one chat of 1 KiB text per member) and one read.
    const auto now = std::chrono::steady_clock::now();
    const double rate = static_cast<double>(floodLimits_.bytesPerSecond);
    static const double chatBytes = static_cast<double>(buildChat(TChatRecord{}, std::string(1024, 'x')).size());
    const double members = directory ? static_cast<double>(directory->users().size()) : 0.0;
    c.sentBytes = TokenBucket(rate, std::max({rate, members * chatBytes, double(readBuffer_.size())}), now);
    const double statuses = floodLimits_.statusPerSecond;
    c.statusChanges = TokenBucket(statuses, statuses, now);
    if (directory)
        for (const DirectoryUser& u : directory->users())
            if (u.ID == s.userRowId()) {
                s.setRights(u.Rights);
                s.setSenderName(cleanListText(u.UserLog));
                break;
            }
    // The online list shows an "Invisible" user as "Offline", also to his own new
    // connection. One that replaces an "Invisible" connection stays hidden (others were
    // not told of the change) and is told so after its list.
    for (const Connection& other : connections_.all())
        if (other.client.get() != &s && other.client->foldedUserId() == s.foldedUserId() &&
            other.client->chosenStatus() == "Invisible") {
            s.setStatus("Offline", "Invisible");
            TStatusRecord record;
            record.UserID = s.userId();
            record.Status = "Invisible";
            s.send({share(buildStatus(record))});
            break;
        }
}

void SessionServer::handleChgPass(TClient& s, const Frame& frame)
{
    const TChgPassRecord record = TChgPassRecord::decode(frame.body);
    if (!sameUserId(record.UserID, s.userId()))
        return;
    if (record.NewPassword.empty() || record.NewPassword.size() > 20) {
        log_->info("{}: new password of {} bytes refused", s.userId(), record.NewPassword.size());
        return;
    }
    const auto echo = share(buildChgPass(record));
    // One change per session waits for hashing: the session is not read until it is done
    // (nothing is dropped, the hash threads are not flooded by one connection).
    if (Connection* c = connections_.find(s))
        c->changePending = true;
    s.pauseReading();
    hashPool_.post(
        [this, alive = alive_, id = s.id(), rowId = s.userRowId(), user = s.userId(), pw = record.NewPassword, echo] {
            const auto done = [this, alive, id] {
                asio::post(io_, [this, alive, id] {
                    if (*alive)
                        changeDone(id);
                });
            };
            std::string hash;
            try {
                hash = hasher_.hash(pw);
            } catch (const std::exception& e) {
                log_->error("{}: password change failed: {}", user, e.what());
                done();
                return;
            }
            confirmAfter(
                id, user, "password change", echo,
                [rowId, hash](DatabaseWorker::Context& ctx) { return ctx.users.setPasswordHash(rowId, hash); }, done);
        });
}

void SessionServer::changeDone(std::uint64_t id)
{
    Connection* c = connections_.find(id);
    if (!c)
        return;
    c->changePending = false;
    const SessionPtr s = c->client;
    if (!s->signedIn())
        return;
    // The held messages in order (a next change or the flood limit holds the rest
    // again), then reading again.
    replayHeld(*s);
}

void SessionServer::handleChgInfo(TClient& s, const Frame& frame)
{
    const TChgInfoRecord record = TChgInfoRecord::decode(frame.body);
    if (!sameUserId(record.UserID, s.userId()))
        return;
    if (!hasRight(s.rights(), Right::OwnDetails)) {
        log_->info("{}: details change refused: no right to change own details", s.userId());
        return;
    }
    confirmAfter(
        s.id(), s.userId(), "details change", share(buildChgInfo(record)),
        [rowId = s.userRowId(), record](DatabaseWorker::Context& ctx) { return ctx.users.setDetails(rowId, record); });
}

void SessionServer::confirmAfter(std::uint64_t id, const std::string& user, const char* what, SharedBytes echo,
                                 std::function<bool(DatabaseWorker::Context&)> update, std::function<void()> then)
{
    db_.post([this, alive = alive_, id, user, what, echo, update = std::move(update),
              then = std::move(then)](DatabaseWorker::Context& ctx) {
        bool ok = false;
        try {
            ok = update(ctx);
        } catch (const std::exception& e) {
            log_->error("{}: {} failed: {}", user, what, e.what());
        }
        if (!ok) {
            log_->error("{}: {} not stored; not confirmed", user, what);
        } else {
            asio::post(io_, [this, alive, id, echo] {
                if (!*alive)
                    return;
                if (Connection* c = connections_.find(id))
                    c->client->send({echo});
            });
        }
        if (then)
            then();
    });
}

bool SessionServer::kickOut(std::uint64_t id, const std::string& reason, bool closeAfter)
{
    Connection* c = connections_.find(id);
    if (!c || !c->client->open())
        return false;
    const SessionPtr s = c->client;
    s->send({share(buildKikOut(reason))});
    if (closeAfter) {
        // Out of the index at once: what comes for the user now goes to his new
        // connection or to the store.
        if (Connection* still = connections_.find(id))
            connections_.unindex(*still);
        s->closeAfterFlush();
    }
    return true;
}

void SessionServer::onProtocolViolation(TClient& s, const std::string& error)
{
    log_->warn("{}:{} ({}) closed: {}", s.peerIp(), s.peerPort(), s.userId(), error);
    s.close();
}

void SessionServer::onSendQueueOverflow(TClient& s)
{
    log_->warn("{}:{} ({}) closed: it does not read, {} bytes wait for it", s.peerIp(), s.peerPort(), s.userId(),
               s.queuedBytes());
    s.close();
}

void SessionServer::onSignInTimeout(TClient& s)
{
    log_->info("{}:{} closed: no sign-in within {} s", s.peerIp(), s.peerPort(),
               signIn_.replySettings().signInTimeout.count());
    s.close();
}

void SessionServer::onStoredRowHandedOver(TClient& s, std::int64_t rowId)
{
    router_.storedRowHandedOver(connections_.find(s), rowId);
}

void SessionServer::onSendQueueDrained(TClient&)
{
    // No connection sets a drain mark yet.
}

void SessionServer::onClosed(TClient& s, std::deque<OutItem> unsent)
{
    // Out of the index before its messages are routed again, so that none comes back.
    const Connection record = connections_.remove(s.id());
    if (!record.client)
        return;
    const SessionPtr keep = record.client; // the session lives until this function returns
    if (record.signInWait)
        record.signInWait->cancel(); // a throttled sign-in is given up
    const bool wasSignedIn = !s.foldedUserId().empty();
    router_.reroute(s, std::move(unsent));

    observer_.userRemoved(s.id());
    if (wasSignedIn) // a refused sign-in has its own line
        observer_.logLine(logLine(s.userId(), " sign out."));
    // Nobody hears of a connection that never signed in, nor of a user still signed in
    // on another connection.
    if (wasSignedIn && !record.replaced && !stopping_ && !connections_.connectionsOf(s.foldedUserId()))
        broadcastStatus(s.userId(), "Offline");
    observer_.userCount(connections_.size());
}

} // namespace oskel::server
