/*
 * Runs one FTP control connection of the file service: it reads command lines, answers them
 * through a write queue and drives at most one data transfer at a time. start sends the greeting
 * and arms the sign-in deadline and the idle timer, then readCommand feeds handleLine, which
 * either queues the line during a transfer or dispatches it in command. USER and PASS go through
 * the host's throttle and authenticator, and the answer comes back through the host's gate. RETR
 * and STOR check the name and the user's access, open the file, let openData connect or accept,
 * then run retrStep or storStep until endTransfer or failTransfer releases the data connection and
 * replays queued commands. Setting closing_ makes writeNext call close once the queued replies are
 * written, and close tells the host through sessionEnded.
 */
#include "server/files/FtpSession.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>

#include "protocol/Rights.h"
#include "server/base/UserId.h"
#include "server/files/FileService.h"

namespace oskel::server {

namespace {
// Upper bound of input_: a line with no '\n' in its first 2048 bytes makes async_read_until fail
// with not_found, which answers 500 and closes.
constexpr std::size_t kMaxLine = 2048;
// Commands queued while a transfer runs; the 33rd closes the connection with 421.
constexpr std::size_t kMaxWaiting = 32;
// Size of buffer_, so each upload read takes at most 256 KiB.
constexpr std::size_t kStorBuffer = 256 * 1024;
constexpr std::size_t kRetrSlice = 1024 * 1024; // bytes per step, so one transfer does not starve the others

// Casting to unsigned char keeps bytes above 127 from reaching toupper as negative values, which
// is undefined behaviour.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

asio::ip::address unmapped(const asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

// Accepts only a string made entirely of decimal digits: "", "12x", "-1", "+5" and values above
// 2^64-1 give nullopt.
std::optional<std::uint64_t> parseU64(std::string_view s)
{
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}
} // namespace

// Every timer is bound to the host's io context, and input_ is capped at kMaxLine. A null
// unsignedSlot is allowed here and handled in start.
FtpSession::FtpSession(FtpHost& service, asio::ip::tcp::socket control,
                       std::shared_ptr<UnsignedConnections::Slot> unsignedSlot)
    : service_(service), control_(std::move(control)), input_(kMaxLine), idle_(service.io()), delay_(service.io()),
      signInDeadline_(service.io()), progress_(service.io()), unsignedSlot_(std::move(unsignedSlot))
{
    asio::error_code ec;
    // On error the default endpoint's address is kept as peer_.
    peer_ = control_.remote_endpoint(ec).address();
    // Clients send ABOR as urgent data (ftplib, for one): its last byte must stay in the
    // command stream, or the line never ends.
    control_.set_option(asio::socket_base::out_of_band_inline(true), ec);
}

// A null slot means the address already has as many unsigned connections as allowed. Setting
// closing_ after reply still works, because close runs only when writeNext finds the queue empty.
void FtpSession::start()
{
    if (!unsignedSlot_) {
        reply("421 Too many connections from your address that have not signed in.");
        closing_ = true;
        return;
    }
    reply("220 Oskel file service ready.");
    touch();
    // USER and PASS must have come by then, whatever else the client sends meanwhile.
    const auto deadline = service_.settings().signInLimits.ftpSignIn;
    signInDeadline_.expires_after(deadline);
    // The wait may already be complete when onPass cancels it, so the handler then sees no error;
    // the Checking test keeps that late expiry from cutting off a running password check.
    signInDeadline_.async_wait([self = shared_from_this(), deadline](const asio::error_code& ec) {
        if (ec || self->closing_ || self->auth_ == Auth::Checking || self->auth_ == Auth::SignedIn)
            return;
        self->reply("421 No sign-in within " + std::to_string(deadline.count()) + " seconds; closing the connection.");
        self->closing_ = true;
    });
    readCommand();
}

// Each call restarts the idle timer: expires_after cancels the previous wait, whose handler then
// sees operation_aborted. A transfer still in Opening is not exempt, so a data connection that
// never comes ends as idle.
void FtpSession::touch()
{
    idle_.expires_after(std::chrono::seconds(service_.settings().FtpIdleTimeout));
    idle_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || self->closing_)
            return;
        if (self->transfer_ == Transfer::Retr || self->transfer_ == Transfer::Stor) {
            self->touch(); // a running transfer is watched by its progress
            return;
        }
        self->reply("421 Idle for too long; closing the connection.");
        self->closing_ = true;
    });
}

// Snapshots moved_ and checks it again every FtpIdleTimeout seconds. With a timeout of 60, the
// checks fall at 60, 120, 180 seconds after the transfer began, each comparing only the bytes
// moved since the previous check with kMinProgress.
void FtpSession::watchProgress()
{
    movedAtCheck_ = moved_;
    const int seconds = service_.settings().FtpIdleTimeout;
    progress_.expires_after(std::chrono::seconds(seconds));
    progress_.async_wait([self = shared_from_this(), seconds](const asio::error_code& ec) {
        if (ec || self->closing_ || (self->transfer_ != Transfer::Retr && self->transfer_ != Transfer::Stor))
            return;
        if (self->moved_ - self->movedAtCheck_ < kMinProgress) {
            // A trickle would hold a connection and a file open for ever.
            self->failTransfer("426 Fewer than " + std::to_string(kMinProgress) + " bytes moved in " +
                               std::to_string(seconds) + " seconds; transfer ended.");
            return;
        }
        self->watchProgress();
    });
}

// Closes at once, without waiting for queued replies to be written.
void FtpSession::stop()
{
    closing_ = true;
    close();
}

// Cancelling the timers first makes their handlers see an error and return. The unsigned slot is
// released so the address's count drops, a partial upload is deleted and reported, then data and
// control sockets close, which ends pending reads and writes. sessionEnded comes last; pending
// handlers still hold the session through their shared pointers.
void FtpSession::close()
{
    asio::error_code ec;
    idle_.cancel();
    delay_.cancel();
    signInDeadline_.cancel();
    progress_.cancel();
    unsignedSlot_.reset();
    if (storing_) {
        file_.reset();
        std::error_code fe;
        std::filesystem::remove(storPath_, fe); // a partial upload is of no use
        service_.access().uploadFailed(storName_);
        storing_ = false;
    }
    releaseData();
    control_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    control_.close(ec);
    service_.sessionEnded(*this);
}

// A write starts only when none is running, so at most one async_write is ever pending on the
// control socket and replies go out in order.
void FtpSession::reply(const std::string& text)
{
    output_.push_back(text + "\r\n");
    if (!writing_)
        writeNext();
}

void FtpSession::writeNext()
{
    // Every place that sets closing_ after a reply ends up here once the last reply has been
    // written.
    if (output_.empty()) {
        writing_ = false;
        if (closing_)
            close();
        return;
    }
    writing_ = true;
    asio::async_write(control_, asio::buffer(output_.front()),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          // A failed write drops the unsent replies and closes now, unless a close
                          // is already under way.
                          if (ec) {
                              self->writing_ = false;
                              self->output_.clear();
                              if (!self->closing_) {
                                  self->closing_ = true;
                                  self->close();
                              }
                              return;
                          }
                          self->output_.pop_front();
                          self->writeNext();
                      });
}

// n counts through the '\n'; bytes beyond it, such as a pipelined next command, stay in input_ for
// the following read.
void FtpSession::readCommand()
{
    asio::async_read_until(
        control_, input_, '\n', [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
            // After close the read completes with an error on a closed socket; this returns before
            // anything else is touched.
            if (self->closing_ && !self->control_.is_open())
                return;
            if (ec) {
                if (ec == asio::error::not_found) {
                    self->reply("500 Command line too long.");
                    self->closing_ = true;
                    return;
                }
                if (!self->closing_) {
                    self->closing_ = true;
                    self->close();
                }
                return;
            }
            std::string line(asio::buffers_begin(self->input_.data()), asio::buffers_begin(self->input_.data()) + n);
            self->input_.consume(n);
            self->handleLine(std::move(line));
            // Once a line sets closing_ no further read starts; the queued replies drain and
            // writeNext closes.
            if (!self->closing_)
                self->readCommand();
        });
}

// Strips the trailing CR and LF, skips leading non-letters, and splits at the first space,
// upper-casing only the verb. Example: "  stor a b.txt\r\n" gives verb "STOR" and arg "a b.txt",
// with the argument's case and inner spaces kept.
void FtpSession::handleLine(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Telnet interrupt sequences in front of ABOR, and stray bytes, are dropped.
    std::size_t start = 0;
    while (start < line.size() && !std::isalpha(static_cast<unsigned char>(line[start])))
        ++start;
    line.erase(0, start);
    const std::size_t space = line.find(' ');
    const std::string verb = upper(line.substr(0, space));
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    touch();
    // This holds in Opening too; queued lines are stored already stripped, and endTransfer runs
    // them through handleLine again.
    if (transfer_ != Transfer::None && verb != "ABOR" && verb != "QUIT" && verb != "NOOP" && verb != "STAT") {
        // One transfer at a time; what comes meanwhile waits for its end.
        if (waiting_.size() >= kMaxWaiting) {
            reply("421 Too many commands during a transfer.");
            closing_ = true;
            return;
        }
        waiting_.push_back(line);
        return;
    }
    command(verb, arg);
}

void FtpSession::command(const std::string& verb, const std::string& arg)
{
    if (verb == "QUIT") {
        // Ending the transfer first deletes a partial upload and sends its 426 before the 221.
        if (transfer_ != Transfer::None)
            failTransfer("426 Connection closed; transfer aborted.");
        reply("221 Goodbye.");
        closing_ = true;
        return;
    }
    if (verb == "USER") {
        // Refused while a check runs, so user_ stays the name the pending answer is for.
        if (auth_ == Auth::Checking)
            return reply("503 The password is being checked.");
        // A USER before PASS just replaces the name.
        user_ = arg;
        auth_ = Auth::NeedPass;
        return reply("331 Password required for " + arg + ".");
    }
    if (verb == "PASS") {
        if (auth_ != Auth::NeedPass)
            return reply("503 Send USER first.");
        return onPass(arg);
    }
    // Everything below needs a completed sign-in.
    if (auth_ != Auth::SignedIn)
        return reply("530 Please sign in with USER and PASS.");

    if (verb == "NOOP")
        return reply("200 NOOP ok.");
    if (verb == "SYST")
        return reply("215 UNIX Type: L8");
    // One reply carrying the multi-line form: lines starting "211-", then the closing "211 End".
    if (verb == "FEAT")
        return reply("211-Features:\r\n SIZE\r\n REST STREAM\r\n EPSV\r\n EPRT\r\n UTF8\r\n211 End");
    if (verb == "OPTS")
        return reply(upper(arg) == "UTF8 ON" ? "200 UTF8 is on." : "501 Option not understood.");
    if (verb == "PWD" || verb == "XPWD")
        return reply("257 \"/\" is the current directory.");
    // The service shows a single flat directory "/", so only these arguments succeed.
    if (verb == "CWD" || verb == "XCWD")
        return reply(arg == "/" || arg == "." || arg.empty() ? "250 Directory is \"/\"."
                                                             : "550 " + arg + ": no such directory.");
    if (verb == "CDUP")
        return reply("250 Directory is \"/\".");
    if (verb == "TYPE") {
        const std::string t = upper(arg);
        // "L 8" means 8-bit bytes, the same as binary.
        return reply(t == "I" || t == "L 8" ? "200 Type set to I." : "504 Only binary transfers (TYPE I) are served.");
    }
    if (verb == "MODE")
        return reply(upper(arg) == "S" ? "200 Mode S." : "504 Only stream mode is served.");
    if (verb == "STRU")
        return reply(upper(arg) == "F" ? "200 Structure F." : "504 Only file structure is served.");
    if (verb == "PORT")
        return onPort(arg, false);
    if (verb == "EPRT")
        return onPort(arg, true);
    if (verb == "PASV")
        return onPassive(false);
    if (verb == "EPSV") {
        // Only acknowledged; nothing is recorded, so PORT and EPRT still work afterwards.
        if (upper(arg) == "ALL")
            return reply("200 EPSV ALL ok.");
        return onPassive(true);
    }
    if (verb == "REST") {
        // The offset applies to the next RETR only: both onRetr and onStor reset it. Example:
        // "REST 1048576" then RETR sends from byte 1048576.
        const auto offset = parseU64(arg);
        if (!offset)
            return reply("501 REST needs a byte offset.");
        restOffset_ = *offset;
        return reply("350 Restarting at " + arg + ". Send RETR.");
    }
    if (verb == "RETR")
        return onRetr(arg);
    if (verb == "STOR")
        return onStor(arg);
    if (verb == "SIZE")
        return onSize(arg);
    if (verb == "ABOR")
        return onAbor();
    if (verb == "STAT")
        return reply(transfer_ == Transfer::None
                         ? "211 No transfer running."
                         : "211 Transferring, " + std::to_string(fileOffset_) + " bytes so far.");
    return reply("502 " + verb + " is not served here.");
}

void FtpSession::onPass(const std::string& password)
{
    // Checking makes USER and PASS wait and keeps the deadline handler from closing.
    auth_ = Auth::Checking;
    signInDeadline_.cancel(); // the client's part is done; what the server waits is not its time
    // Waits the ticket's wait and rechecks it until it is zero, then checks the password.
    auto waitThenCheck = [](auto& again, std::shared_ptr<FtpSession> self, std::string typed,
                            std::shared_ptr<SignInThrottle::Ticket> ticket) -> void {
        if (ticket->logIt())
            self->service_.log().warn("file service: {} sign-in as {} throttled: {} failures for this account and "
                                      "address, {} for the address; waits {} ms",
                                      self->peer_.to_string(), self->user_, ticket->accountFailures(),
                                      ticket->addressFailures(), ticket->wait().count());
        self->delay_.expires_after(ticket->wait());
        self->delay_.async_wait(
            [again, self, typed = std::move(typed), ticket = std::move(ticket)](const asio::error_code& ec) mutable {
                if (ec || self->closing_)
                    return;
                if (ticket->recheck().count() > 0)
                    return again(again, std::move(self), std::move(typed), std::move(ticket));
                self->checkPassword(typed, std::move(ticket));
            });
    };
    // The ticket is keyed by the folded user id and the client's address, the same keys the TCP
    // sign-in uses.
    auto ticket = service_.throttle().begin(foldUserId(user_), peer_.to_string());
    // No wait pending: the password is checked at once.
    if (ticket->wait().count() <= 0) {
        checkPassword(password, std::move(ticket));
        return;
    }
    waitThenCheck(waitThenCheck, shared_from_this(), password, std::move(ticket));
}

void FtpSession::checkPassword(const std::string& password, std::shared_ptr<SignInThrottle::Ticket> ticket)
{
    // A weak pointer, so a pending check does not keep a closed session alive.
    std::weak_ptr<FtpSession> weak = shared_from_this();
    // The answer comes on another thread, maybe after the session or the whole service
    // has ended: it goes through the gate, which drops it once the service stops. The
    // outcome is counted either way.
    service_.authenticator().authenticate(
        user_, password, [weak, gate = service_.gate(), ticket = std::move(ticket)](Authenticator::Result r) {
            using Kind = Authenticator::Result::Kind;
            // An unavailable authenticator is not counted as a failure; any other answer records
            // success or failure on the ticket before it is posted.
            if (r.kind != Kind::Unavailable)
                ticket->finish(r.kind != Kind::Ok);
            gate->post([weak, r = std::move(r)] {
                auto self = weak.lock();
                if (!self || self->closing_)
                    return;
                if (r.kind == Authenticator::Result::Kind::Ok) {
                    // Signed in: the connection no longer counts against the address's unsigned
                    // limit.
                    self->unsignedSlot_.reset();
                    self->folded_ = foldUserId(self->user_);
                    self->rights_ = r.user.Rights;
                    // When the user has kSessionsPerUser sessions already, auth_ stays Checking,
                    // so nothing more is served before the close.
                    if (!self->service_.sessionSignedIn(*self, self->folded_)) {
                        self->reply("421 " + self->user_ + " has " + std::to_string(FileService::kSessionsPerUser) +
                                    " connections already; closing this one.");
                        self->closing_ = true;
                        return;
                    }
                    self->auth_ = Auth::SignedIn;
                    self->reply("230 User " + self->user_ + " signed in.");
                    return;
                }
                // Every attempt needs a connection of its own (and is counted there).
                self->reply(r.kind == Authenticator::Result::Kind::Unavailable
                                ? "421 The service cannot check passwords now; try again later."
                                : "530 Sign-in incorrect.");
                self->closing_ = true;
            });
        });
}

void FtpSession::onPort(const std::string& arg, bool extended)
{
    asio::error_code ec;
    asio::ip::address address;
    unsigned port = 0;
    if (!extended) {
        unsigned v[6];
        char tail = 0;
        if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
            return reply("501 PORT needs h1,h2,h3,h4,p1,p2.");
        for (unsigned x : v)
            if (x > 255)
                return reply("501 PORT needs h1,h2,h3,h4,p1,p2.");
        address = asio::ip::make_address_v4(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                                std::to_string(v[2]) + "." + std::to_string(v[3]),
                                            ec);
        port = v[4] * 256 + v[5];
    } else {
        // |proto|address|port|
        if (arg.size() < 7)
            return reply("501 EPRT needs |1|address|port|.");
        const char d = arg[0];
        const std::size_t a = arg.find(d, 1), b = arg.find(d, a + 1), c = arg.find(d, b + 1);
        if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
            return reply("501 EPRT needs |1|address|port|.");
        const std::string proto = arg.substr(1, a - 1);
        if (proto != "1")
            return reply("522 Only IPv4 is served, use (1).");
        address = asio::ip::make_address_v4(arg.substr(a + 1, b - a - 1), ec);
        const auto p = parseU64(arg.substr(b + 1, c - b - 1));
        // Unparsable ports and ports of 65536 or more become 0, which the check below refuses with
        // 501.
        port = p && *p < 65536 ? static_cast<unsigned>(*p) : 0;
    }
    if (ec || port == 0)
        return reply("501 Bad address or port.");
    // No bounce: data goes only to the client that holds this control connection.
    if (address != unmapped(peer_) || port < 1024)
        return reply("504 Data connections go only to the client's own address, to a port from 1024.");
    // Whichever of PORT and PASV came last decides how the next transfer connects.
    passive_.reset();
    active_ = asio::ip::tcp::endpoint(address, static_cast<std::uint16_t>(port));
    reply(extended ? "200 EPRT command successful." : "200 PORT command successful.");
}

// The listener is bound to the local address the client reached, so that address is the one
// announced.
void FtpSession::onPassive(bool extended)
{
    asio::error_code ec;
    const auto local = control_.local_endpoint(ec).address();
    passive_ = service_.passiveAcceptor(local);
    active_.reset();
    if (!passive_)
        return reply("425 No passive port is free.");
    const std::uint16_t port = passive_->local_endpoint(ec).port();
    if (extended)
        return reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
    if (!local.is_v4())
        return reply("425 PASV needs IPv4; use EPSV.");
    const auto b = local.to_v4().to_bytes();
    // The port is sent as two bytes: 50001 gives 195,81 since 195*256+81 = 50001.
    reply("227 Entering Passive Mode (" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
          std::to_string(b[2]) + "," + std::to_string(b[3]) + "," + std::to_string(port / 256) + "," +
          std::to_string(port % 256) + ").");
}

// Names servableName rejects get no path; others are joined to the upload folder.
std::optional<std::filesystem::path> FtpSession::pathFor(const std::string& name)
{
    if (!servableName(name))
        return std::nullopt;
    return service_.settings().uploadFolder() / name;
}

void FtpSession::onSize(const std::string& name)
{
    const auto path = pathFor(name);
    if (!path)
        return reply("553 " + name + ": not a name this service serves.");
    struct stat st {};
    // A file that was not offered to this user is not there for him.
    if (!service_.access().mayRead(name, folded_) || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return reply("550 " + name + ": no such file.");
    reply("213 " + std::to_string(static_cast<std::uint64_t>(st.st_size)));
}

// Opening makes other commands queue. A passive listener moves into accepting_; an active endpoint
// is used once and cleared, so every transfer needs a new PORT, EPRT, PASV or EPSV.
void FtpSession::openData(std::function<void()> next)
{
    transfer_ = Transfer::Opening;
    auto self = shared_from_this();
    if (passive_) {
        accepting_ = std::move(passive_);
        acceptData(std::move(next));
        return;
    }
    if (!active_) {
        failTransfer("425 Use PORT, EPRT, PASV or EPSV first.");
        return;
    }
    data_ = std::make_unique<asio::ip::tcp::socket>(service_.io());
    const auto target = *active_;
    active_.reset();
    data_->async_connect(target, [self, next](const asio::error_code& ec) {
        // An ABOR or a failure meanwhile has left Opening, so the late connect result is ignored.
        if (self->transfer_ != Transfer::Opening)
            return;
        if (ec) {
            self->failTransfer("425 Cannot open the data connection.");
            return;
        }
        next();
    });
}

// Keeps accepting on the same listener until the client's own address connects, then runs next
// once.
void FtpSession::acceptData(std::function<void()> next)
{
    accepting_->async_accept(
        [self = shared_from_this(), next](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            if (self->transfer_ != Transfer::Opening || !self->accepting_)
                return; // aborted meanwhile
            if (ec) {
                self->failTransfer("425 Cannot open the data connection.");
                return;
            }
            asio::error_code e;
            const auto from = unmapped(socket.remote_endpoint(e).address());
            if (e || from != unmapped(self->peer_)) {
                // Only the client of this control connection may connect; another address
                // that got to the port first is turned away, and the client's own
                // connection still comes.
                self->service_.log().warn("file service: data connection for {} from {} refused", self->user_,
                                          e ? std::string("?") : from.to_string());
                socket.close(e);
                self->acceptData(next);
                return;
            }
            // Only one data connection per listener: it closes after the accepted one.
            self->accepting_.reset();
            self->data_ = std::make_unique<asio::ip::tcp::socket>(std::move(socket));
            next();
        });
}

void FtpSession::onRetr(const std::string& name)
{
    // Taken and cleared first, so the offset is spent even when RETR is refused.
    const std::uint64_t offset = restOffset_;
    restOffset_ = 0;
    const auto path = pathFor(name);
    if (!path)
        return reply("553 " + name + ": not a name this service serves.");
    if (!service_.access().mayRead(name, folded_))
        return reply("550 " + name + ": no such file.");
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // fstat on the opened descriptor, so the size and type checked belong to the file that is
    // sent.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return reply("550 " + name + ": no such file.");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // An offset equal to the size is allowed and sends nothing. Example: size 1000, REST 400: the
    // 150 reply says 600 bytes and sending starts at byte 400.
    if (offset > size) {
        return reply("554 The restart offset " + std::to_string(offset) + " lies beyond the file's " +
                     std::to_string(size) + " bytes.");
    }
    file_ = std::move(fd);
    fileOffset_ = offset;
    fileEnd_ = size;
    reply("150 Opening BINARY mode data connection for " + name + " (" + std::to_string(size - offset) + " bytes).");
    openData([this] {
        transfer_ = Transfer::Retr;
        moved_ = 0;
        watchProgress();
        asio::error_code ec;
        // Non-blocking, so sendfile returns EAGAIN on a full socket instead of stalling the
        // service's thread.
        data_->native_non_blocking(true, ec);
        retrStep();
    });
}

// Sends up to kRetrSlice bytes, then posts itself so other sessions get a turn. A 2.5 MiB file
// from offset 0 takes three steps: 1 MiB, 1 MiB, 0.5 MiB, then endTransfer. sendfile advances only
// the local off, so fileOffset_ is the sole record of progress.
void FtpSession::retrStep()
{
    if (transfer_ != Transfer::Retr)
        return;
    std::size_t sent = 0;
    while (fileOffset_ < fileEnd_ && sent < kRetrSlice) {
        off_t off = static_cast<off_t>(fileOffset_);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(fileEnd_ - fileOffset_, kRetrSlice));
        const ssize_t n = ::sendfile(data_->native_handle(), file_.get(), &off, want);
        if (n > 0) {
            fileOffset_ += static_cast<std::uint64_t>(n);
            moved_ += static_cast<std::uint64_t>(n);
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // Socket full: resume when it becomes writable.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            data_->async_wait(asio::ip::tcp::socket::wait_write,
                              [self = shared_from_this()](const asio::error_code& ec) {
                                  if (ec) {
                                      if (self->transfer_ == Transfer::Retr)
                                          self->failTransfer("426 Connection closed; transfer aborted.");
                                      return;
                                  }
                                  self->retrStep();
                              });
            return;
        }
        // sendfile returned 0 before the size fstat gave: the file shrank.
        if (n == 0 && fileOffset_ < fileEnd_) {
            failTransfer("451 The file became shorter while it was read.");
            return;
        }
        failTransfer("426 Connection closed; transfer aborted.");
        return;
    }
    if (fileOffset_ >= fileEnd_) {
        endTransfer("226 Transfer complete.");
        return;
    }
    asio::post(service_.io(), [self = shared_from_this()] { self->retrStep(); });
}

void FtpSession::onStor(const std::string& name)
{
    if (restOffset_ != 0) {
        restOffset_ = 0;
        return reply("504 Uploads cannot be resumed; upload under a new name.");
    }
    if (!protocol::hasRight(rights_, protocol::Right::File))
        return reply("550 " + user_ + " has no right to send files.");
    const auto path = pathFor(name);
    // Names starting with a dot are left to the administrator (and would be hidden).
    if (!path || name[0] == '.')
        return reply("553 " + name + ": not a name this service serves.");
    const auto& s = service_.settings();
    // A quota of 0 means none. The check uses bytes already uploaded, before anything is created.
    const std::uint64_t quota = static_cast<std::uint64_t>(s.FtpUserQuotaMB) * 1024 * 1024;
    if (quota && service_.access().uploadedBytes(folded_) >= quota)
        return reply("552 " + user_ + " has used the upload quota of " + std::to_string(s.FtpUserQuotaMB) +
                     " MB; older files are removed after " + std::to_string(s.FileRetentionDays) + " days.");
    // O_EXCL: a stored file is never replaced, whoever asks.
    UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        if (errno == EEXIST)
            return reply("553 " + name + " exists already; every upload takes a new name.");
        return reply("451 " + name + " cannot be created: " + std::strerror(errno));
    }
    // When uploadStarted refuses the name, the file just created is removed so the refusal leaves
    // no trace.
    if (!service_.access().uploadStarted(name, folded_)) {
        // The name belonged to a file that is gone from the folder: it is not taken again.
        fd.reset();
        std::error_code fe;
        std::filesystem::remove(*path, fe);
        return reply("553 " + name + " exists already; every upload takes a new name.");
    }
    file_ = std::move(fd);
    storPath_ = *path;
    storName_ = name;
    storing_ = true;
    received_ = 0;
    // In bytes, and only when LimitFileTrans is set: LimitFileSize 100 gives 104857600. A total of
    // exactly the limit still passes.
    limit_ = s.LimitFileTrans ? static_cast<std::uint64_t>(s.LimitFileSize) * 1024 * 1024 : 0;
    reply("150 Opening BINARY mode data connection for " + name + ".");
    openData([this] {
        transfer_ = Transfer::Stor;
        moved_ = 0;
        watchProgress();
        buffer_.resize(kStorBuffer);
        storStep();
    });
}

// Each read is counted against the size limit and the quota before it is written, so the chunk
// that crosses either is never written and failTransfer deletes the file. The write loop retries
// on EINTR and continues after short writes.
void FtpSession::storStep()
{
    data_->async_read_some(
        asio::buffer(buffer_), [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
            if (self->transfer_ != Transfer::Stor)
                return;
            if (n > 0) {
                self->received_ += n;
                self->moved_ += n;
                if (self->limit_ && self->received_ > self->limit_) {
                    self->failTransfer("552 The upload passes the file size limit of " +
                                       std::to_string(self->limit_ / (1024 * 1024)) + " MB.");
                    return;
                }
                const auto& s = self->service_.settings();
                if (!self->service_.access().uploadGrew(self->storName_, n,
                                                        static_cast<std::uint64_t>(s.FtpUserQuotaMB) * 1024 * 1024)) {
                    self->failTransfer("552 The upload passes " + self->user_ + "'s upload quota of " +
                                       std::to_string(s.FtpUserQuotaMB) + " MB.");
                    return;
                }
                std::size_t done = 0;
                while (done < n) {
                    const ssize_t w = ::write(self->file_.get(), self->buffer_.data() + done, n - done);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        self->failTransfer(std::string("452 Writing the file failed: ") + std::strerror(errno));
                        return;
                    }
                    done += static_cast<std::size_t>(w);
                }
            }
            // EOF can arrive with the last bytes, which are written above first. An error from
            // closing the file fails the upload, since buffered writes can fail only then.
            if (ec == asio::error::eof) {
                if (self->file_.close() != 0) {
                    self->failTransfer("452 Writing the file failed.");
                    return;
                }
                self->endTransfer("226 Transfer complete.");
                return;
            }
            if (ec) {
                self->failTransfer("426 Connection closed; transfer aborted.");
                return;
            }
            self->storStep();
        });
}

// Closing accepting_ ends its pending accept with an error; the handler ignores it because
// accepting_ is then null.
void FtpSession::releaseData()
{
    asio::error_code ec;
    if (data_) {
        data_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        data_->close(ec);
        data_.reset();
    }
    passive_.reset();
    if (accepting_) {
        accepting_->close(ec);
        accepting_.reset();
    }
}

void FtpSession::endTransfer(const std::string& finalReply)
{
    // storing_ is still set here only on success, since failTransfer clears it first; so
    // uploadFinished is called only for complete uploads.
    if (storing_)
        service_.access().uploadFinished(storName_);
    progress_.cancel();
    storing_ = false;
    storPath_.clear();
    file_.reset();
    releaseData();
    transfer_ = Transfer::None;
    reply(finalReply);
    // Commands that came during the transfer run now, in order.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& line : waiting) {
        if (closing_)
            break;
        handleLine(line);
    }
}

void FtpSession::failTransfer(const std::string& finalReply)
{
    // A failed upload is deleted and reported before the shared cleanup.
    if (storing_) {
        file_.reset();
        std::error_code ec;
        std::filesystem::remove(storPath_, ec);
        service_.access().uploadFailed(storName_);
        storing_ = false;
    }
    endTransfer(finalReply);
}

void FtpSession::onAbor()
{
    if (transfer_ == Transfer::None)
        return reply("225 No transfer to abort.");
    // Two replies: 426 ends the transfer, then 226 answers the ABOR.
    failTransfer("426 Transfer aborted.");
    reply("226 ABOR successful.");
}

} // namespace oskel::server
