/*
 * Carries a "login" from an unsigned connection through the throttle, the password check and the
 * reply. start decodes the record, sets the client to Checking and takes a throttle ticket; a
 * positive wait pauses the sign-in clock and await re-arms a timer until recheck gives no wait.
 * check then hands the password to the Authenticator, whose result may come on another thread and
 * is posted back to the io_context. finish refuses, closes or signs the connection in. Every step
 * finds the connection again by id and gives up if it closed or left Checking, and the shared
 * alive flag stops work after the server is gone.
 */
#include "server/session/SignIn.h"

#include <algorithm>

#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"
#include "protocol/TimeStamp.h"
#include "protocol/Utf8Text.h"
#include "server/base/UserId.h"

namespace oskel::server {

using namespace protocol;

namespace {
// The reason the earlier session of a user is kicked out with when the same user signs in again.
constexpr const char* kRepeatLog = "You have been signed out because you sign in at another location.";
// Floor of a signed-in connection's send limit; finish raises it for a large reply.
constexpr std::size_t kMinSendLimit = 8 * 1024 * 1024;

// Moves the bytes into one immutable shared buffer, the form OutItem carries, so one buffer can be
// queued without copying.
SharedBytes share(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}
} // namespace

ActiveUser activeUserRow(const TClient& c)
{
    return {c.id(), c.userId(), c.deptName(), c.peerIp(), c.peerPort(), c.signInTime()};
}

std::string logLine(const std::string& userId, const std::string& text)
{
    // Example: for user "bob" and text " sign in." the line is the time stamp, two blanks, then
    // "bob sign in.", since the texts bring their own leading blank.
    return formatTimeStamp(DateTime::now()) + "  " + userId + text;
}

SignIn::SignIn(asio::io_context& io, Authenticator& authenticator, SignInThrottle& throttle,
               ConnectionIndex& connections, PresenceBatcher& presence, ServerObserver& observer,
               std::shared_ptr<spdlog::logger> log, std::shared_ptr<std::atomic<bool>> serverAlive, Hooks hooks)
    : io_(io), authenticator_(authenticator), throttle_(throttle), connections_(connections), presence_(presence),
      observer_(observer), log_(std::move(log)), serverAlive_(std::move(serverAlive)), hooks_(std::move(hooks))
{
}

void SignIn::start(TClient& client, const Frame& frame)
{
    const TLoginRecord login = TLoginRecord::decode(frame.body);
    client.startChecking();
    // The ticket is keyed by the folded user id and the peer address, so differently typed
    // spellings of one account share its failure count.
    auto ticket = throttle_.begin(foldUserId(login.UserID), client.peerIp());
    // No wait: the password is checked at once, with no timer and the clock left running.
    if (ticket->wait().count() <= 0) {
        check(client.id(), login, std::move(ticket));
        return;
    }
    // The wait is the server's doing: it does not count against the sign-in timeout.
    client.pauseSignInClock();
    auto timer = std::make_shared<asio::steady_timer>(io_);
    // The timer is also kept on the connection as signInWait; the handler clears it when the wait
    // ends.
    if (Connection* c = connections_.find(client.id()))
        c->signInWait = timer;
    await(client, login, std::move(ticket), std::move(timer));
}

void SignIn::await(TClient& client, const TLoginRecord& login, std::shared_ptr<SignInThrottle::Ticket> ticket,
                   std::shared_ptr<asio::steady_timer> timer)
{
    if (ticket->logIt())
        log_->warn("{}:{} sign-in as {} throttled: {} failures for this account and address, {} for the address; "
                   "waits {} ms",
                   client.peerIp(), client.peerPort(), login.UserID, ticket->accountFailures(),
                   ticket->addressFailures(), ticket->wait().count());
    timer->expires_after(ticket->wait());
    // The handler keeps the timer and ticket alive through its captures and copies the login,
    // since the caller's record is gone by then.
    timer->async_wait([this, alive = serverAlive_, timer, id = client.id(), login,
                       ticket = std::move(ticket)](const asio::error_code& ec) mutable {
        // A cancelled timer or a destroyed server ends the attempt here.
        if (ec || !*alive)
            return;
        Connection* c = connections_.find(id);
        if (!c || c->client->state() != TClient::State::Checking)
            return; // closed meanwhile: the attempt is given up
        // The throttle may ask for more waiting when the wait is over; the same timer is re-armed
        // with the new wait.
        if (ticket->recheck().count() > 0) {
            await(*c->client, login, std::move(ticket), std::move(timer));
            return;
        }
        c->client->resumeSignInClock();
        c->signInWait.reset();
        check(id, login, std::move(ticket));
    });
}

void SignIn::check(std::uint64_t id, const TLoginRecord& login, std::shared_ptr<SignInThrottle::Ticket> ticket)
{
    // The check ends on the database or a hash thread, maybe after the server is gone;
    // the outcome is counted even when the connection closed meanwhile.
    authenticator_.authenticate(login.UserID, decipherText(login.Password),
                                [this, alive = serverAlive_, id, typed = login.UserID, noDirectory = login.NoDirectory,
                                 ticket = std::move(ticket)](Authenticator::Result r) {
                                    using Kind = Authenticator::Result::Kind;
                                    // An Unavailable result finishes no ticket, so it counts
                                    // neither as a failure nor as a success; finish gets true for
                                    // a refusal, false for Ok.
                                    if (r.kind != Kind::Unavailable)
                                        ticket->finish(r.kind != Kind::Ok);
                                    // Back to the network thread, where the index may be touched;
                                    // alive is read there, not on the callback's thread.
                                    asio::post(io_, [this, alive, id, typed, noDirectory, r = std::move(r)]() mutable {
                                        if (*alive)
                                            finish(id, typed, noDirectory, std::move(r));
                                    });
                                });
}

void SignIn::finish(std::uint64_t id, const std::string& typedUserId, bool noDirectory, Authenticator::Result r)
{
    Connection* c = connections_.find(id);
    if (!c || c->client->state() != TClient::State::Checking)
        return;
    // A shared pointer to the session, so it stays usable while the kick-outs below may change the
    // index.
    const SessionPtr s = c->client;
    using Kind = Authenticator::Result::Kind;
    // An unavailable check gets no reply; the connection is just closed.
    if (r.kind == Kind::Unavailable) {
        s->close();
        return;
    }
    if (r.kind != Kind::Ok) {
        const char* reason = Authenticator::reasonText(r.kind);
        log_->info("{}:{} sign-in as {} refused: {}", s->peerIp(), s->peerPort(), typedUserId, reason);
        observer_.logLine(logLine(typedUserId, std::string(" refused from ") + s->peerIp() + ": " + reason + "."));
        // Two messages: the failure record with the reason, then "kikout" with "faillog".
        s->send({share(buildFailLog(reason))});
        s->send({share(buildKikOut("faillog"))});
        // The next attempt needs a new connection (and is counted there); what came
        // after this "login" is not read.
        s->closeAfterFlush();
        return;
    }

    // An earlier session of the same user is signed out.
    const std::string folded = foldUserId(typedUserId);
    if (const auto* others = connections_.connectionsOf(folded)) {
        // Ids are copied first and looked up again one by one, so the kick-outs run outside the
        // loop over the user's connections.
        std::vector<std::uint64_t> earlier;
        for (const Connection* other : *others)
            if (other->client != s)
                earlier.push_back(other->client->id());
        for (const std::uint64_t otherId : earlier)
            if (Connection* other = connections_.find(otherId)) {
                // The new connection takes over: this one's end is nobody's news.
                other->replaced = true;
                hooks_.kickOut(otherId, kRepeatLog);
            }
    }
    // The kick-outs may have changed the index; the new connection is looked up again and, if
    // gone, nothing is replied.
    c = connections_.find(id);
    if (!c)
        return;

    // Sets the state to SignedIn and the status others see to "Offline".
    s->signIn({cleanListText(typedUserId), folded, r.user.FirstName, r.deptName, formatTimeStamp(DateTime::now()),
               r.user.ID});
    // Presence changes from before this sign-in are in its online list already.
    c->presencePosition = presence_.seal();
    c->unsignedSlot.reset(); // signed in: no longer counted against the bound per address
    // Indexed only after signIn, so the connection is found by its folded user id from now on.
    connections_.index(*c);
    observer_.userUpdated(activeUserRow(*s));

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
    // With NoDirectory the directory is neither sent nor counted: DirectoryLen is 0.
    const std::size_t directorySize = noDirectory ? 0 : directory->size();
    const std::string online = onlineList();
    reply.DirectoryLen = static_cast<std::int32_t>(directorySize);
    reply.OnlineListLen = static_cast<std::int32_t>(online.size());
    const auto body = reply.encode();
    // The limit is twice the whole reply so the reply itself cannot pass the queue bound: a 6 MiB
    // reply gives max(8 MiB, 12 MiB) = 12 MiB; a 100 KiB reply keeps 8 MiB.
    const std::size_t replySize = 16 + body.size() + directorySize + online.size();
    s->setSendLimit(std::max(kMinSendLimit, 2 * replySize));
    // The directory text is shared by every reply until the directory changes.
    s->send({share(buildMessage(Command::SucLog, body))});
    if (directorySize)
        s->send({directory});
    s->send({share(std::vector<std::uint8_t>(online.begin(), online.end()))});

    observer_.logLine(logLine(s->userId(), " sign in."));

    // The hooks run after the reply is queued; held frames are replayed last, so their answers
    // follow the reply.
    if (Connection* signedIn = connections_.find(id))
        hooks_.signedIn(*signedIn);
    hooks_.replayHeld(*s);
}

std::string SignIn::onlineList() const
{
    std::string out;
    // A size guess of 24 bytes per line.
    out.reserve(connections_.size() * 24);
    for (const auto& c : connections_.all()) {
        const TClient& s = *c.client;
        // Only Closed connections are skipped. Each line is user id, tab, status, CRLF, e.g.
        // "bob\tOffline\r\n".
        if (!s.open())
            continue;
        out += s.userId();
        out += '\t';
        out += s.status();
        out += "\r\n";
    }
    return out;
}

} // namespace oskel::server
