/*
 * Runs the server's logic on the network thread. It accepts TCP connections into TClient sessions
 * and signs them in through the Authenticator, whose result is posted back to the io_context. It
 * routes chat, group and file frames to the addressee's signed-in connections, or to the offline
 * store when there are none. It batches status changes into numbered presence batches and sends
 * stored rows a page at a time. It reroutes a closing connection's queue. Work done on the
 * database and hashing threads captures a session id and the shared alive_ flag, so it comes back
 * through io_ and finds the session again, or does nothing once the server is gone.
 */
#include "server/SessionServer.h"

#include <algorithm>

#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"
#include "protocol/TimeStamp.h"
#include "protocol/Utf8Text.h"
#include "server/UserId.h"

namespace oskel::server {

using namespace protocol;

namespace {
constexpr const char* kRepeatLog = "You have been signed out because you sign in at another location.";
// The lowest send-queue bound a signed-in connection gets. finishSignIn raises it to twice the
// sign-in reply when that is larger, so the reply alone never passes the bound.
constexpr std::size_t kMinSendLimit = 8 * 1024 * 1024;

// Wraps composed bytes in a shared const vector, so one message can be queued on many connections
// without being composed again.
SharedBytes share(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Exact, case-sensitive match against these six names. handleStatus drops any other status text.
bool isStatusName(std::string_view s)
{
    for (const char* name : {"Online", "Away", "Busy", "N/A", "Invisible", "Offline"})
        if (s == name)
            return true;
    return false;
}

// The lines of a member list, each user id once (compared folded), in order.
std::vector<std::string> memberIds(std::string_view list)
{
    // Example: "ann \r\nann\n\nbob" gives ["ann", "bob"]. The trailing space and CR are cut, the
    // repeated "ann" is skipped and the empty line is ignored.
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    while (!list.empty()) {
        const std::size_t eol = list.find('\n');
        std::string_view line = list.substr(0, eol);
        // With no newline left, the rest is the last line and the list empties. Otherwise the line
        // and its '\n' are consumed.
        list.remove_prefix(eol == std::string_view::npos ? list.size() : eol + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (!line.empty() && seen.insert(foldUserId(line)).second)
            out.emplace_back(line);
    }
    return out;
}
} // namespace

// Builds an offline-store row from a Chat, MultChat or FileSend frame, filling the row's fields in
// positional order. Both zeros are left for the store. The type strings "MSG", "MULTIMSG" and
// "FILE" are what deliverStored switches on when it composes the frame again.
StoredMessage storedRowFor(const Frame& frame)
{
    StoredMessage m;
    switch (frame.command) {
    case Command::Chat: {
        const auto r = TChatRecord::decode(frame.body);
        m = {0,
             r.SenderID,
             r.SenderName,
             r.ReceiverID,
             r.ReceiverName,
             "MSG",
             r.SendTime,
             std::string(frame.text1),
             {},
             {},
             {},
             {},
             0};
        break;
    }
    // For a group message, text1 is the member list and text2 the message text. Both are kept once
    // in the row, and the group id is shortened by cutUtf8 to 40.
    case Command::MultChat: {
        const auto r = TMultChatRecord::decode(frame.body);
        m = {0,
             r.SenderID,
             r.SenderName,
             {},
             {},
             "MULTIMSG",
             r.SendTime,
             std::string(frame.text2),
             {},
             {},
             std::string(cutUtf8(r.GroupID, 40)),
             std::string(frame.text1),
             0};
        break;
    }
    case Command::FileSend: {
        const auto r = TFileSendRecord::decode(frame.body);
        m = {0,
             r.SenderID,
             r.SenderName,
             r.ReceiverID,
             r.ReceiverName,
             "FILE",
             r.SendTime,
             r.Note,
             r.FileName,
             r.RegFileName,
             {},
             {},
             0};
        break;
    }
    // Any other command yields a default-constructed row. The callers only pass frames of the
    // three commands above.
    default:
        break;
    }
    return m;
}

SessionServer::SessionServer(asio::io_context& io, DatabaseWorker& db, PasswordHasher& hasher, TaskThread& hashThread,
                             ServerObserver& observer, std::shared_ptr<spdlog::logger> log)
    : io_(io), db_(db), authenticator_(db, hasher, hashThread), hasher_(hasher), hashThread_(hashThread),
      observer_(observer), log_(std::move(log))
{
}

// Handlers already posted to io_, timers, and database or hash-thread work all captured alive_.
// After this they return without touching the destroyed server.
SessionServer::~SessionServer()
{
    *alive_ = false;
}

std::string SessionServer::logLine(const std::string& userId, const std::string& text)
{
    // The text is expected to start with its own space, as in " sign in.".
    return formatTimeStamp(DateTime::now()) + "  " + userId + text;
}

// Keeps the settings that later sign-ins and timeouts read, and clears stopping_ so a restarted
// server broadcasts "Offline" again. The open, bind and listen calls throw on failure, and
// acceptor_ is assigned only after they succeed.
void SessionServer::listen(const asio::ip::tcp::endpoint& endpoint, const ReplySettings& settings)
{
    settings_ = settings;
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
    // Gives 0 when not listening. The error_code overload keeps a closed socket from throwing.
    return acceptor_ ? acceptor_->local_endpoint(ec).port() : 0;
}

// Keeps exactly one accept outstanding. Each completion, successful or not, arms the next one.
void SessionServer::doAccept()
{
    if (!acceptor_)
        return;
    acceptor_->async_accept([this, alive = alive_](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        // alive is checked first: stopping_ and acceptor_ are members and must not be read once
        // the server is destroyed.
        if (!*alive || stopping_ || !acceptor_)
            return;
        if (ec) {
            if (ec == asio::error::operation_aborted)
                return;
            // Out of descriptors or the like: try again shortly instead of spinning.
            log_->warn("accept: {}", ec.message());
            // The timer is captured by its own handler, so the shared pointer keeps it alive until
            // it fires.
            auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
            timer->async_wait([this, alive, timer](const asio::error_code&) {
                if (*alive)
                    doAccept();
            });
            return;
        }
        // Every connection gets the next number from nextId_. Posted callbacks carry this id
        // rather than a pointer and look it up with find.
        const std::uint64_t id = nextId_++;
        auto session = std::make_shared<TClient>(*this, std::move(socket), id);
        sessions_.push_back(session);
        // byId_ keeps the iterator of the new entry so sessionClosed can erase it directly. This
        // needs a sessions_ container whose iterators survive other insertions and erasures.
        byId_[id] = std::prev(sessions_.end());
        // The observer sees the connection before sign-in, with the placeholder user fields from
        // TClient.
        observer_.userAdded(row(*session));
        observer_.userCount(sessions_.size());
        // Started only after it is registered, so a close during start finds it in byId_.
        session->start(settings_.signInTimeout);
        doAccept();
    });
}

void SessionServer::stop()
{
    // Set first: accept handlers then stop re-arming, and sessionClosed sends no "Offline" for the
    // connections closed below.
    stopping_ = true;
    if (acceptor_) {
        asio::error_code ec;
        acceptor_->close(ec);
        acceptor_.reset();
    }
    // A copy, because closing a session can lead to sessionClosed erasing it from sessions_. The
    // shared pointers also keep each session alive through its close.
    std::vector<SessionPtr> all(sessions_.begin(), sessions_.end());
    for (auto& s : all)
        s->close();
    // Rows handed over in the last moments are deleted now, not delivered again.
    deliveredTimer_.cancel();
    flushDeliveredRows();
}

TClient* SessionServer::find(std::uint64_t id) const
{
    const auto it = byId_.find(id);
    // Null once the connection has closed and sessionClosed has dropped it from byId_.
    return it == byId_.end() ? nullptr : it->second->get();
}

// Returns null rather than an empty vector. The pointer is into signedIn_ and changes when the
// index changes, so callers copy the vector before sending, since a send may close a connection
// and remove it.
std::vector<TClient*>* SessionServer::connectionsOf(const std::string& foldedUserId)
{
    const auto it = signedIn_.find(foldedUserId);
    return it == signedIn_.end() || it->second.empty() ? nullptr : &it->second;
}

void SessionServer::indexAdd(TClient& s)
{
    // The indexed flag makes adding twice harmless.
    if (s.indexed)
        return;
    signedIn_[s.foldedUserId].push_back(&s);
    s.indexed = true;
}

void SessionServer::indexRemove(TClient& s)
{
    if (!s.indexed)
        return;
    const auto it = signedIn_.find(s.foldedUserId);
    if (it != signedIn_.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), &s), v.end());
        // An empty entry is erased, so connectionsOf returning null means the user has no
        // connection left.
        if (v.empty())
            signedIn_.erase(it);
    }
    s.indexed = false;
}

ActiveUser SessionServer::row(const TClient& s) const
{
    return {s.id(), s.UserID, s.DeptName, s.PeerIP, s.PeerPort, s.SignInTime};
}

// Dispatches by session state. Frames that arrive while the session is Closing or Closed are
// dropped.
void SessionServer::onFrame(TClient& s, const Frame& frame)
{
    if (s.state() == TClient::State::Checking) {
        s.holdFrame(frame); // handled in order once the password check is done
        return;
    }
    if (s.state() == TClient::State::Connected) {
        // Before sign-in only "login" and "alive" count.
        if (frame.command == Command::Login)
            handleLogin(s, frame);
        else if (frame.command != Command::Alive)
            log_->debug("{}:{} sent \"{}\" before signing in; dropped", s.PeerIP, s.PeerPort,
                        std::string(frame.header.name()));
        return;
    }
    if (s.state() != TClient::State::SignedIn)
        return;
    switch (frame.command) {
    case Command::Status:
        handleStatus(s, frame);
        break;
    case Command::Chat:
        handleChat(s, frame);
        break;
    case Command::MultChat:
        handleMultChat(s, frame);
        break;
    case Command::FileSend:
        handleFileSend(s, frame);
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
}

void SessionServer::handleLogin(TClient& s, const Frame& frame)
{
    // The state changes to Checking before the check starts, so frames that arrive meanwhile are
    // held. The result comes on another thread and is posted to io_, carrying only the id.
    const TLoginRecord login = TLoginRecord::decode(frame.body);
    s.setState(TClient::State::Checking);
    const std::uint64_t id = s.id();
    authenticator_.authenticate(
        login.UserID, decipherText(login.Password),
        [this, alive = alive_, id, typed = login.UserID, noDirectory = login.NoDirectory](Authenticator::Result r) {
            asio::post(io_, [this, alive, id, typed, noDirectory, r = std::move(r)]() mutable {
                if (*alive)
                    finishSignIn(id, typed, noDirectory, std::move(r));
            });
        });
}

void SessionServer::finishSignIn(std::uint64_t id, const std::string& typedUserId, bool noDirectory,
                                 Authenticator::Result r)
{
    TClient* s = find(id);
    // The connection closed, or a replayed frame changed its state, while the password was
    // checked; the result is dropped.
    if (!s || s->state() != TClient::State::Checking)
        return;
    using Kind = Authenticator::Result::Kind;
    // When the check could not run, the connection is closed with no reply.
    if (r.kind == Kind::Unavailable) {
        s->close();
        return;
    }
    // A refused sign-in returns to Connected and gets the failure text, then a kik-out. The held
    // frames are replayed, so a held "login" is tried next.
    if (r.kind != Kind::Ok) {
        const char* reason = Authenticator::reasonText(r.kind);
        log_->info("{}:{} sign-in as {} refused: {}", s->PeerIP, s->PeerPort, typedUserId, reason);
        s->setState(TClient::State::Connected);
        s->send({share(buildFailLog(reason))});
        s->send({share(buildKikOut("faillog"))});
        replayHeld(*s);
        return;
    }

    // An earlier session of the same user is signed out.
    const std::string folded = foldUserId(typedUserId);
    if (auto* others = connectionsOf(folded)) {
        // A copy: kickOut removes each earlier connection from the index, which changes the vector
        // connectionsOf pointed to.
        const std::vector<TClient*> earlier = *others;
        for (TClient* other : earlier)
            if (other != s) {
                // The new connection takes over: this one's end is nobody's news.
                other->replaced = true;
                kickOut(other->id(), kRepeatLog, true);
            }
    }

    s->UserID = cleanListText(typedUserId);
    s->UserName = r.user.FirstName;
    s->DeptName = r.deptName;
    s->Status = "Offline";
    s->SignInTime = formatTimeStamp(DateTime::now());
    s->userRowId = r.user.ID;
    s->foldedUserId = folded;
    s->setState(TClient::State::SignedIn);
    // Presence changes from before this sign-in are in its online list already.
    sealPresence();
    // The new session starts at the next batch number, so catchUpPresence never sends it the
    // batches already reflected in its online list.
    s->presenceSeq = presenceNext_;
    indexAdd(*s);
    observer_.userUpdated(row(*s));

    TLoginReply reply;
    reply.FirstName = r.user.FirstName;
    reply.ServerAddrs = settings_.serverAddrs;
    reply.Organisation = settings_.organisation;
    reply.TcpPort = settings_.tcpPort;
    reply.FtpPort = settings_.ftpPort;
    reply.UdpPort = settings_.udpPort;
    reply.Rights = r.user.Rights;
    reply.EncryptMsg = settings_.encryptMsg;
    reply.FileSizeLimit = settings_.fileSizeLimit;
    const SharedBytes& directory = r.directory->directoryBytes();
    // A client that asked for no directory gets a DirectoryLen of 0 and no directory bytes.
    const std::size_t directorySize = noDirectory ? 0 : directory->size();
    const std::string online = onlineList();
    reply.DirectoryLen = static_cast<std::int32_t>(directorySize);
    reply.OnlineListLen = static_cast<std::int32_t>(online.size());
    const auto body = reply.encode();
    // Example: a 200-byte body, a 5,000,000-byte directory and a 1,000,000-byte list give
    // 6,000,216. Twice that, 12,000,432, is above 8 MiB and becomes the bound. With a
    // 3,000,000-byte directory, twice is 8,000,432, and the 8 MiB floor stays.
    const std::size_t replySize = 16 + body.size() + directorySize + online.size();
    s->setSendLimit(std::max(kMinSendLimit, 2 * replySize));
    // The directory text is shared by every reply until the directory changes.
    s->send({share(buildMessage(Command::SucLog, body))});
    if (directorySize)
        s->send({directory});
    s->send({share(std::vector<std::uint8_t>(online.begin(), online.end()))});

    observer_.logLine(logLine(s->UserID, " sign in."));

    // Stored messages are requested after the reply is queued. Held frames come last, so they are
    // handled as a signed-in session.
    requestStored(*s);
    replayHeld(*s);
}

// Handles the frames held during a password check in arrival order. If a held "login" starts a new
// check, onFrame holds the frames after it again.
void SessionServer::replayHeld(TClient& s)
{
    auto held = s.takeHeldFrames();
    for (const auto& h : held) {
        // A replayed frame may have closed the connection; the rest are dropped.
        if (!s.open())
            return;
        onFrame(s, h.view());
    }
    // Reading stays paused while a replayed "login" is being checked; that check's own replay
    // resumes it.
    if (s.open() && s.state() != TClient::State::Checking)
        s.resumeReading();
}

// One "UserID<TAB>Status<CR><LF>" line per open connection, in accept order. The 24 bytes per line
// only sizes the reservation.
std::string SessionServer::onlineList() const
{
    std::string out;
    out.reserve(sessions_.size() * 24);
    for (const auto& s : sessions_) {
        if (!s->open())
            continue;
        out += s->UserID;
        out += '\t';
        out += s->Status;
        out += "\r\n";
    }
    return out;
}

void SessionServer::broadcastStatus(const std::string& userId, const std::string& status)
{
    TStatusRecord record;
    record.UserID = userId;
    record.Status = status;
    const auto bytes = buildStatus(record);
    // The record is appended to the open batch. Every change before the next seal goes out as one
    // buffer to each connection.
    presenceOpen_.insert(presenceOpen_.end(), bytes.begin(), bytes.end());
    // Due now (after the running handlers), or when the pause after the last flush ends.
    schedulePresenceFlush(presenceNextFlush_);
}

void SessionServer::schedulePresenceFlush(std::chrono::steady_clock::time_point at)
{
    // At most one flush is pending: later changes join the open batch and ride on it.
    if (presenceFlushPosted_)
        return;
    presenceFlushPosted_ = true;
    // A due time that has already passed posts the flush to run after the current handlers. A
    // later one waits on presenceTimer_.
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

void SessionServer::sealPresence()
{
    if (presenceOpen_.empty())
        return;
    // The open bytes become batch number presenceNext_, and batch numbers stay consecutive.
    // Nothing is sealed when no change came since the last seal.
    presenceSealed_.emplace_back(presenceNext_++, share(std::move(presenceOpen_)));
    presenceOpen_ = {};
}

// Queues, in number order, every sealed batch this connection has not had. It returns false if
// queueing failed, which closes the connection.
bool SessionServer::catchUpPresence(TClient& s)
{
    if (!s.signedIn())
        return true;
    sealPresence();
    // Example: presenceSeq 7 with sealed batches 5 to 8 and presenceNext_ 9. Batches 5 and 6 are
    // skipped, 7 and 8 are queued, and presenceSeq ends at 9.
    if (s.presenceSeq == presenceNext_)
        return true;
    // By index and by copy: queueing may close a connection, whose "Offline" and
    // rerouted messages can seal a new batch here meanwhile.
    for (std::size_t i = 0; i < presenceSealed_.size(); ++i) {
        const auto [seq, batch] = presenceSealed_[i];
        if (seq < s.presenceSeq)
            continue;
        // Advanced before enqueueing, so a nested call during the enqueue does not queue the same
        // batch twice.
        s.presenceSeq = seq + 1;
        if (!s.enqueue({batch}))
            return false;
    }
    return true;
}

void SessionServer::flushPresence()
{
    presenceFlushPosted_ = false;
    sealPresence();
    if (presenceSealed_.empty())
        return;
    // Batches numbered below this are the ones every target is brought up to in this flush.
    const std::uint64_t sealedEnd = presenceNext_;
    // Held by shared pointer: a connection closed on the way (its queue passed the
    // bound) may take others with it.
    std::vector<SessionPtr> targets;
    targets.reserve(sessions_.size());
    // Only signed-in connections that are behind are targets; a connection signed in after the
    // last seal is already current.
    for (const auto& s : sessions_)
        if (s->signedIn() && s->presenceSeq != presenceNext_)
            targets.push_back(s);
    for (const auto& t : targets)
        catchUpPresence(*t);
    // Every signed-in connection has the batches up to sealedEnd now. A batch sealed on
    // the way (a connection closed and its "Offline" went out) stays for the next flush,
    // which its broadcast has asked for.
    std::erase_if(presenceSealed_, [sealedEnd](const auto& b) { return b.first < sealedEnd; });
    // A batch sealed during the loop gets a flush right away, since presenceFlushPosted_ was
    // cleared above.
    if (!presenceSealed_.empty())
        schedulePresenceFlush(std::chrono::steady_clock::now());
    // A flush costs a system call per connection (the writes follow this handler). Under
    // a storm of changes the next flush waits about twice that long, so that flushing
    // takes at most half of the network thread and each flush carries many changes;
    // when changes are rare, each leaves at once.
    const auto pause = std::chrono::microseconds(20 * static_cast<long long>(targets.size()));
    presenceNextFlush_ =
        std::chrono::steady_clock::now() + std::min<std::chrono::microseconds>(pause, std::chrono::milliseconds(200));
}

void SessionServer::handleStatus(TClient& s, const Frame& frame)
{
    const TStatusRecord record = TStatusRecord::decode(frame.body);
    // A user may set only its own status, and only to one of the known names. s.Status also feeds
    // onlineList.
    if (!sameUserId(record.UserID, s.UserID) || !isStatusName(record.Status)) {
        log_->debug("{}: \"status\" for {} / {} refused", s.UserID, record.UserID, record.Status);
        return;
    }
    s.Status = record.Status;
    broadcastStatus(s.UserID, record.Status);
}

// Forwards the bytes to every signed-in connection of the addressee, marked reroutable so a
// closing connection passes them on. It returns false only when the addressee has no signed-in
// connection; a failed send still counts as routed.
bool SessionServer::routeTo(const std::string& addressee, const SharedBytes& bytes)
{
    auto* conns = connectionsOf(foldUserId(addressee));
    if (!conns)
        return false;
    // A copy: a send that passes the bound closes that connection and removes it from the index.
    const std::vector<TClient*> targets = *conns;
    for (TClient* t : targets)
        t->send({bytes, 0, true});
    return true;
}

void SessionServer::storeOffline(const Frame& frame, std::vector<std::string> addressees)
{
    // Nothing is stored for an empty list, as when every group member was online.
    if (addressees.empty())
        return;
    // The store checks and counts; what it refuses it logs.
    db_.store({storedRowFor(frame), std::move(addressees)});
}

void SessionServer::handleChat(TClient& s, const Frame& frame)
{
    const TChatRecord record = TChatRecord::decode(frame.body);
    // A frame claiming another sender is dropped without a reply. Otherwise the frame's own bytes
    // are forwarded unchanged.
    if (!sameUserId(record.SenderID, s.UserID))
        return;
    if (!routeTo(record.ReceiverID, share({frame.bytes.begin(), frame.bytes.end()})))
        storeOffline(frame, {record.ReceiverID});
}

void SessionServer::handleMultChat(TClient& s, const Frame& frame)
{
    const TMultChatRecord record = TMultChatRecord::decode(frame.body);
    if (!sameUserId(record.SenderID, s.UserID))
        return;
    // Composed once and shared by every online member. Each member in the list is routed on its
    // own, the sender too if listed.
    const SharedBytes bytes = share({frame.bytes.begin(), frame.bytes.end()});
    std::vector<std::string> offline;
    for (std::string& member : memberIds(frame.text1))
        if (!routeTo(member, bytes))
            offline.push_back(std::move(member));
    // One message for all who are not signed in: the store keeps its member list and
    // text once.
    storeOffline(frame, std::move(offline));
}

void SessionServer::handleFileSend(TClient& s, const Frame& frame)
{
    const TFileSendRecord record = TFileSendRecord::decode(frame.body);
    // Same routing as chat: the frame goes unchanged to the receiver's connections, or to the
    // store.
    if (!sameUserId(record.SenderID, s.UserID))
        return;
    if (!routeTo(record.ReceiverID, share({frame.bytes.begin(), frame.bytes.end()})))
        storeOffline(frame, {record.ReceiverID});
}

void SessionServer::handleChgPass(TClient& s, const Frame& frame)
{
    const TChgPassRecord record = TChgPassRecord::decode(frame.body);
    if (!sameUserId(record.UserID, s.UserID))
        return;
    // Only new passwords of 1 to 20 bytes are accepted.
    if (record.NewPassword.empty() || record.NewPassword.size() > 20) {
        log_->info("{}: new password of {} bytes refused", s.UserID, record.NewPassword.size());
        return;
    }
    const auto echo = share(buildChgPass(record));
    // The hash is computed on the hash thread. The session is named by id and row id, because it
    // may have closed before the database is updated.
    hashThread_.post([this, id = s.id(), rowId = s.userRowId, user = s.UserID, pw = record.NewPassword, echo] {
        const std::string hash = hasher_.hash(pw);
        confirmAfter(id, user, "password change", echo,
                     [rowId, hash](DatabaseWorker::Context& ctx) { return ctx.directory.setPassword(rowId, hash); });
    });
}

void SessionServer::handleChgInfo(TClient& s, const Frame& frame)
{
    const TChgInfoRecord record = TChgInfoRecord::decode(frame.body);
    if (!sameUserId(record.UserID, s.UserID))
        return;
    // No hashing is needed, so the update goes straight to the database thread, and the echo
    // follows only once it is stored.
    confirmAfter(s.id(), s.UserID, "details change", share(buildChgInfo(record)),
                 [rowId = s.userRowId, record](DatabaseWorker::Context& ctx) {
                     return ctx.directory.setDetails(rowId, record);
                 });
}

// Runs the update on the database thread. On an exception or a false result it logs and sends
// nothing. On success it posts back to io_, and the echo goes to the connection only if it still
// exists.
void SessionServer::confirmAfter(std::uint64_t id, const std::string& user, const char* what, SharedBytes echo,
                                 std::function<bool(DatabaseWorker::Context&)> update)
{
    db_.post([this, alive = alive_, id, user, what, echo, update = std::move(update)](DatabaseWorker::Context& ctx) {
        bool ok = false;
        try {
            ok = update(ctx);
        } catch (const std::exception& e) {
            log_->error("{}: {} failed: {}", user, what, e.what());
        }
        if (!ok) {
            log_->error("{}: {} not stored; not confirmed", user, what);
            return;
        }
        asio::post(io_, [this, alive, id, echo] {
            if (!*alive)
                return;
            if (TClient* t = find(id))
                t->send({echo});
        });
    });
}

void SessionServer::requestStored(TClient& s)
{
    auto& d = s.stored;
    // At most one page is read at a time, and none while half of kStoredInFlight or more is still
    // queued.
    if (!s.signedIn() || d.pending || d.done || s.storedBytes() >= kStoredInFlight / 2)
        return;
    d.pending = true;
    // The page is sized to the room left in the in-flight budget. atLeastOne is true only when
    // nothing stored is queued.
    const std::uint64_t budget = kStoredInFlight - s.storedBytes();
    const bool atLeastOne = s.storedBytes() == 0;
    // As many rows as the budget takes at the last page's average size, plus one: the
    // page read stays near the budget however large the rows are.
    const std::size_t maxRows = static_cast<std::size_t>(std::clamp<std::uint64_t>(budget / d.rowBytes + 1, 1, 256));
    db_.post([this, alive = alive_, id = s.id(), userId = s.UserID, after = d.after, budget, atLeastOne,
              maxRows](DatabaseWorker::Context& ctx) {
        OfflineStore::Page page;
        try {
            page = ctx.offline.fetchPage(userId, after, budget, atLeastOne, maxRows);
        } catch (const std::exception& e) {
            // The rows stay for the next sign-in.
            log_->error("stored messages for {} cannot be read: {}", userId, e.what());
            // A failed read ends the delivery: lastId stays at after and more is false, so
            // deliverStored marks it done.
            page.lastId = after;
            page.more = false;
        }
        asio::post(io_, [this, alive, id, page = std::move(page)]() mutable {
            if (*alive)
                deliverStored(id, std::move(page));
        });
    });
}

void SessionServer::deliverStored(std::uint64_t id, OfflineStore::Page page)
{
    TClient* found = find(id);
    // A session that closed or left SignedIn meanwhile is skipped; its pending flag no longer
    // matters.
    if (!found || !found->signedIn())
        return;                                     // the rows stay in the store for the next sign-in
    const SessionPtr s = found->shared_from_this(); // a send may close it
    auto& d = s->stored;
    d.pending = false;
    // The position only moves forward from the page. A rewind asked for while the page was read
    // then pulls it back. Example: after 100, page lastId 150 and rewindTo 119 give after 119 and
    // done false.
    d.after = std::max(d.after, page.lastId);
    d.done = !page.more;
    if (d.rewindTo >= 0) {
        d.after = std::min(d.after, d.rewindTo);
        d.done = false;
        d.rewindTo = -1;
    }
    if (!page.rows.empty()) {
        std::uint64_t bytes = 0;
        for (const auto& c : page.costs)
            bytes += c.rowBytes + c.bodyBytes;
        // The page's average row size, including body bytes, sizes the next page. The floor of 1
        // keeps requestStored from dividing by zero.
        d.rowBytes = std::max<std::uint64_t>(bytes / page.rows.size(), 1);
    }
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const StoredMessage& m = page.rows[i];
        if (rowsInDelivery_.count(m.ID))
            continue; // queued on another connection of the user
        std::vector<std::uint8_t> bytes;
        if (m.MSGTYPE == "MSG") {
            TChatRecord r;
            r.SenderID = m.SENDERID;
            r.SenderName = m.SENDERNAME;
            r.ReceiverID = m.RECEIVERID;
            r.ReceiverName = m.RECEIVERNAME;
            r.SendTime = m.SENDTIME;
            r.Offline = true;
            bytes = buildChat(r, m.MSG);
        } else if (m.MSGTYPE == "MULTIMSG") {
            TMultChatRecord r;
            r.GroupID = m.MultiChatID;
            r.SenderID = m.SENDERID;
            r.SenderName = m.SENDERNAME;
            r.SendTime = m.SENDTIME;
            r.Offline = true;
            bytes = buildMultChat(r, m.MEMBERS, m.MSG);
        } else if (m.MSGTYPE == "FILE") {
            TFileSendRecord r;
            r.SenderID = m.SENDERID;
            r.SenderName = m.SENDERNAME;
            r.ReceiverID = m.RECEIVERID;
            r.ReceiverName = m.RECEIVERNAME;
            r.SendTime = m.SENDTIME;
            r.FileName = m.FILENAME;
            r.RegFileName = m.REGFILENAME;
            r.Note = m.MSG;
            bytes = buildFileSend(r);
        } else {
            log_->warn("stored row {} has the unknown type \"{}\"; left in the store", m.ID, m.MSGTYPE);
            continue;
        }
        // Registered before sending, so another connection of the same user skips this row. If the
        // send fails the connection has closed: the row is released and no further page is asked
        // for.
        rowsInDelivery_.emplace(m.ID, page.costs[i]);
        if (!s->send({share(std::move(bytes)), m.ID, false})) {
            rowsInDelivery_.erase(m.ID);
            return;
        }
    }
    // Asks for the next page; requestStored decides from the bytes still queued whether it goes
    // now.
    requestStored(*s);
}

// Records a stored row whose bytes were handed to the socket, with its cost as recorded at
// delivery, or a default cost if none is recorded. It then asks for the next page of stored rows
// for this session.
void SessionServer::storedRowHandedOver(TClient& s, std::int64_t rowId)
{
    // Deletions are gathered for up to 10 ms into one transaction: a commit costs a
    // flush to disk, and a crash in between only means the row is delivered again.
    if (deliveredRows_.empty()) {
        // The first row of a batch arms the timer; later rows within the 10 ms join the same
        // deletion.
        deliveredTimer_.expires_after(std::chrono::milliseconds(10));
        deliveredTimer_.async_wait([this, alive = alive_](const asio::error_code& ec) {
            if (!ec && *alive)
                flushDeliveredRows();
        });
    }
    const auto it = rowsInDelivery_.find(rowId);
    deliveredRows_.push_back(rowId);
    deliveredCosts_.push_back(it == rowsInDelivery_.end() ? StoredCost{} : it->second);
    requestStored(s);
}

// Posts one deletion of all gathered rows to the database thread. The swaps leave the lists empty,
// so new handovers start a new batch and timer.
void SessionServer::flushDeliveredRows()
{
    if (deliveredRows_.empty())
        return;
    std::vector<std::int64_t> ids;
    std::vector<StoredCost> costs;
    ids.swap(deliveredRows_);
    costs.swap(deliveredCosts_);
    db_.post([this, alive = alive_, ids, costs = std::move(costs)](DatabaseWorker::Context& ctx) {
        try {
            ctx.worker.removeDelivered(ctx, ids, costs);
        } catch (const std::exception& e) {
            log_->error("delivered messages cannot be removed from the store: {}", e.what());
        }
        // Rows leave rowsInDelivery_ only after the deletion was tried, so no page read meanwhile
        // queues them again. After a failed deletion they stay in the store and can be fetched
        // again.
        asio::post(io_, [this, alive, ids] {
            if (!*alive)
                return;
            for (auto id : ids)
                rowsInDelivery_.erase(id);
        });
    });
}

// Handles a closed connection's unsent queue. Stored rows are released back to the store and
// reroutable frames are routed again or stored offline. Other items, such as presence batches and
// replies, are dropped.
void SessionServer::reroute(TClient& closed, std::deque<OutItem> items)
{
    std::int64_t firstReleased = 0;
    for (OutItem& item : items) {
        if (item.storedRowId) {
            rowsInDelivery_.erase(item.storedRowId); // still in the store
            // The lowest released row id is kept so other connections can go back to it.
            if (!firstReleased || item.storedRowId < firstReleased)
                firstReleased = item.storedRowId;
            continue;
        }
        if (!item.reroutable)
            continue;
        HeldFrame held{*item.bytes};
        const Frame frame = held.view();
        // Chat and file frames name their receiver. A group frame was queued here for the closed
        // connection's own user, so it goes to that user's other connections or the store.
        std::string addressee = closed.UserID; // a group message was queued here for this user
        if (frame.command == Command::Chat)
            addressee = TChatRecord::decode(frame.body).ReceiverID;
        else if (frame.command == Command::FileSend)
            addressee = TFileSendRecord::decode(frame.body).ReceiverID;
        if (!routeTo(addressee, item.bytes))
            storeOffline(frame, {addressee});
    }
    // Rows released here may have been passed over by another connection of the user,
    // whose delivery goes back for them.
    if (firstReleased && !closed.foldedUserId.empty()) {
        if (auto* conns = connectionsOf(closed.foldedUserId)) {
            const std::vector<TClient*> others = *conns;
            for (TClient* t : others) {
                auto& d = t->stored;
                if (d.pending) {
                    // While a page is being read, the rewind waits and is applied in
                    // deliverStored. The position is exclusive, hence firstReleased - 1: releasing
                    // rows 120 and 130 sets it to at most 119.
                    d.rewindTo = d.rewindTo < 0 ? firstReleased - 1 : std::min(d.rewindTo, firstReleased - 1);
                    continue;
                }
                d.after = std::min(d.after, firstReleased - 1);
                d.done = false;
                requestStored(*t);
            }
        }
    }
}

// Queues a kik-out with the reason and returns false when the connection is unknown or already
// closed. With closeAfter it leaves the index first, so no new message is routed to it, and it
// closes once its queue is written.
bool SessionServer::kickOut(std::uint64_t id, const std::string& reason, bool closeAfter)
{
    TClient* s = find(id);
    if (!s || !s->open())
        return false;
    s->send({share(buildKikOut(reason))});
    if (closeAfter) {
        indexRemove(*s);
        s->closeAfterFlush();
    }
    return true;
}

void SessionServer::relayInvite(const TAVInviteRecord& record)
{
    auto* conns = connectionsOf(foldUserId(record.ToID));
    // An invite goes only to a user who is signed in now. Every connection of that user gets the
    // same bytes.
    if (!conns)
        return; // never stored
    const SharedBytes bytes = share(buildAVInvite(record));
    const std::vector<TClient*> targets = *conns;
    for (TClient* t : targets)
        t->send({bytes});
}

// Logs the peer and user and closes at once; nothing queued is written first.
void SessionServer::protocolViolation(TClient& s, const std::string& error)
{
    log_->warn("{}:{} ({}) closed: {}", s.PeerIP, s.PeerPort, s.UserID, error);
    s.close();
}

// Logs how many bytes waited for the peer, then closes. sessionClosed then reroutes the unsent
// messages.
void SessionServer::sendQueueOverflow(TClient& s)
{
    log_->warn("{}:{} ({}) closed: it does not read, {} bytes wait for it", s.PeerIP, s.PeerPort, s.UserID,
               s.queuedBytes());
    s.close();
}

// Logs the configured sign-in timeout, then closes a connection that did not sign in within it.
void SessionServer::signInTimedOut(TClient& s)
{
    log_->info("{}:{} closed: no sign-in within {} s", s.PeerIP, s.PeerPort, settings_.signInTimeout.count());
    s.close();
}

// Unregisters a closed connection: it leaves sessions_, byId_ and the index, and its queue is
// rerouted. A second call finds no entry in byId_ and does nothing.
void SessionServer::sessionClosed(TClient& s)
{
    const auto it = byId_.find(s.id());
    if (it == byId_.end())
        return;
    const SessionPtr keep = *it->second; // the session lives until this function returns
    sessions_.erase(it->second);
    byId_.erase(it);
    // foldedUserId is set only by a successful sign-in, so it tells a signed-in session apart from
    // one that never got past the check.
    const bool wasSignedIn = !s.foldedUserId.empty();
    indexRemove(s);
    std::deque<OutItem> items;
    // The queue is taken out and the counters cleared before rerouting.
    items.swap(s.queue_);
    s.queuedBytes_ = 0;
    s.storedBytes_ = 0;
    reroute(s, std::move(items));

    observer_.userRemoved(s.id());
    observer_.logLine(logLine(s.UserID, " sign out."));
    // Nobody hears of a connection that never signed in, nor of a user still signed in
    // on another connection.
    if (wasSignedIn && !s.replaced && !stopping_ && !connectionsOf(s.foldedUserId))
        broadcastStatus(s.UserID, "Offline");
    observer_.userCount(sessions_.size());
}

} // namespace oskel::server
