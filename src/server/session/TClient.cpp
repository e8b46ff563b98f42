/*
 * Runs one connection's reading, sign-in clock and write queue on the network thread. A read waits
 * for readiness, reads into the listener's shared buffer and feeds the framer, which hands each
 * whole frame to onFrame; reading stops while paused, Checking, Closing or Closed. send asks
 * beforeSend first; enqueue counts stored rows apart from other items and posts one flush, and
 * startWrite gathers up to kMaxGather items into one async_write whose completion pops them and
 * reports each stored row handed over. close is the one place the state turns Closed: it cancels
 * the timer, shuts the socket and hands the unsent queue to onClosed.
 */
#include "server/session/TClient.h"

#include <algorithm>

namespace oskel::server {

namespace {
// At most this many items per write: 300 queued leave as 256, then 44.
constexpr std::size_t kMaxGather = 256;
// Each item is charged its bytes plus this overhead, so many tiny items still reach the send
// limit.
constexpr std::size_t kItemOverhead = sizeof(OutItem);
} // namespace

protocol::Frame HeldFrame::view() const
{
    protocol::Frame frame;
    protocol::StreamFramer framer(protocol::ReaderSide::Server);
    // A fresh framer parses the copied bytes of one whole frame; the frame it yields points into
    // `bytes`.
    framer.feed(bytes, [&frame](const protocol::Frame& f) { frame = f; });
    return frame; // views into `bytes`, which outlive the replay
}

TClient::TClient(ClientListener& listener, asio::ip::tcp::socket socket, std::uint64_t id)
    : listener_(listener), socket_(std::move(socket)), timer_(socket_.get_executor()), id_(id)
{
    asio::error_code ec;
    // If the peer is already gone, the address stays empty and the port 0.
    const auto peer = socket_.remote_endpoint(ec);
    if (!ec) {
        peerIp_ = peer.address().to_string();
        peerPort_ = peer.port();
    }
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // Non-blocking because doRead calls read_some after a readiness wait; a spurious wakeup then
    // gives would_block instead of blocking the thread.
    socket_.non_blocking(true, ec);
}

void TClient::start(std::chrono::seconds signInTimeout)
{
    armSignInClock(signInTimeout);
    doRead();
}

void TClient::armSignInClock(std::chrono::steady_clock::duration left)
{
    signInDeadline_ = std::chrono::steady_clock::now() + left;
    timer_.expires_at(signInDeadline_);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        // A cancelled wait (pause, close, new deadline) has an error code and times nothing out.
        if (!ec && self->open() && !self->signedIn() && self->state_ != State::Closing)
            self->listener_.onSignInTimeout(*self);
    });
}

void TClient::pauseSignInClock()
{
    if (signInClockPaused_ || signedIn() || state_ == State::Closing || state_ == State::Closed)
        return;
    signInClockPaused_ = true;
    // The time left is kept, clamped at zero: 12 s before the deadline saves 12 s; a passed
    // deadline saves 0, so resuming fires at once.
    signInLeft_ = std::max(signInDeadline_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
    timer_.cancel();
}

void TClient::resumeSignInClock()
{
    if (!signInClockPaused_)
        return;
    signInClockPaused_ = false;
    // The flag is cleared even when the clock is not re-armed.
    if (signedIn() || state_ == State::Closing || state_ == State::Closed)
        return;
    armSignInClock(signInLeft_);
}

void TClient::doRead()
{
    // reading_ keeps one readiness wait outstanding at a time.
    if (reading_ || paused_ || state_ == State::Checking || state_ == State::Closing || state_ == State::Closed)
        return;
    reading_ = true;
    // Wait for readiness, then read into the network thread's one buffer: no connection
    // keeps a read buffer of its own while it is idle.
    socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
        self->reading_ = false;
        if (self->state_ == State::Closed)
            return;
        if (ec) {
            self->close();
            return;
        }
        // Paused during the wait: nothing is read and the wait is not renewed here.
        if (self->paused_)
            return; // resumeReading() waits again
        std::vector<std::uint8_t>& buffer = self->listener_.readBuffer();
        asio::error_code e;
        const std::size_t n = self->socket_.read_some(asio::buffer(buffer), e);
        // Readiness without data: wait again.
        if (e == asio::error::would_block || e == asio::error::try_again) {
            self->doRead();
            return;
        }
        if (e) {
            self->close();
            return;
        }
        const bool ok =
            self->framer_.feed(std::span<const std::uint8_t>(buffer.data(), n), [&self](const protocol::Frame& f) {
                // An earlier frame in the same chunk may have closed the connection; later ones
                // are then dropped.
                if (self->open())
                    self->listener_.onFrame(*self, f);
            });
        // After a violation reading is not restarted; the listener decides what follows.
        if (!ok) {
            self->listener_.onProtocolViolation(*self, self->framer_.error());
            return;
        }
        self->doRead();
    });
}

void TClient::resumeReading()
{
    paused_ = false;
    doRead();
}

void TClient::signIn(SignedInAs as)
{
    userId_ = std::move(as.userId);
    foldedUserId_ = std::move(as.foldedUserId);
    userName_ = std::move(as.userName);
    deptName_ = std::move(as.deptName);
    signInTime_ = std::move(as.signInTime);
    userRowId_ = as.userRowId;
    status_ = "Offline";
    state_ = State::SignedIn;
}

void TClient::holdFrame(const protocol::Frame& frame)
{
    // Copied, because the frame points into the shared read buffer, which the next read
    // overwrites.
    held_.push_back({{frame.bytes.begin(), frame.bytes.end()}});
}

std::deque<HeldFrame> TClient::takeHeldFrames()
{
    std::deque<HeldFrame> out;
    // Swapping leaves held_ empty for frames that come later.
    out.swap(held_);
    return out;
}

bool TClient::send(OutItem item)
{
    if (state_ == State::Closed)
        return false;
    // When beforeSend refuses, the item is not queued.
    if (!listener_.beforeSend(*this))
        return false;
    return enqueue(std::move(item));
}

bool TClient::enqueue(OutItem item)
{
    if (state_ == State::Closed)
        return false;
    const bool fromStore = item.storedRowId != 0;
    (fromStore ? storedBytes_ : queuedBytes_) += item.bytes->size() + kItemOverhead;
    queue_.push_back(std::move(item));
    // The item is pushed before the check. Example: limit 8 MiB with 100 bytes to spare and a
    // 1000-byte item passes the bound.
    if (!fromStore && queuedBytes_ > sendLimit_) {
        listener_.onSendQueueOverflow(*this);
        return false;
    }
    // Once the queue reaches the mark, onWritten reports when it falls below again.
    if (drainMark_ && queuedBytes_ >= drainMark_)
        aboveDrainMark_ = true;
    // The write starts after the handler that is running now: everything queued for
    // this connection meanwhile (a storm of presence changes, say) leaves in one
    // gathered write instead of one system call per message.
    if (!writing_ && !flushScheduled_) {
        flushScheduled_ = true;
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->flushScheduled_ = false;
            if (!self->writing_)
                self->startWrite();
        });
    }
    return true;
}

void TClient::startWrite()
{
    if (queue_.empty() || state_ == State::Closed)
        return;
    const std::size_t n = std::min(queue_.size(), kMaxGather);
    gather_.clear();
    std::vector<SharedBytes> keep;
    keep.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        gather_.push_back(asio::buffer(*queue_[i].bytes));
        keep.push_back(queue_[i].bytes);
    }
    writing_ = true;
    asio::async_write(socket_, gather_,
                      [self = shared_from_this(), n, keep = std::move(keep)](const asio::error_code& ec, std::size_t) {
                          self->onWritten(ec, n);
                      });
}

void TClient::onWritten(const asio::error_code& ec, std::size_t items)
{
    writing_ = false;
    if (state_ == State::Closed)
        return;
    if (ec) {
        close();
        return;
    }
    // Exactly the items that were written are popped, in queue order.
    for (std::size_t i = 0; i < items && !queue_.empty(); ++i) {
        const OutItem item = std::move(queue_.front());
        queue_.pop_front();
        if (item.storedRowId) {
            storedBytes_ -= item.bytes->size() + kItemOverhead;
            listener_.onStoredRowHandedOver(*this, item.storedRowId);
            // The listener may close the connection in its handover callback; nothing else is
            // touched then.
            if (state_ == State::Closed)
                return;
        } else {
            queuedBytes_ -= item.bytes->size() + kItemOverhead;
        }
    }
    // Reported once per climb: a queue that reached the mark, then fell below it.
    if (aboveDrainMark_ && queuedBytes_ < drainMark_) {
        aboveDrainMark_ = false;
        listener_.onSendQueueDrained(*this);
        if (state_ == State::Closed)
            return;
    }
    if (!queue_.empty())
        startWrite();
    else if (state_ == State::Closing)
        close();
}

void TClient::closeAfterFlush()
{
    if (state_ == State::Closed || state_ == State::Closing)
        return;
    state_ = State::Closing;
    // Nothing pending or in flight: closed at once.
    if (!writing_ && !flushScheduled_ && queue_.empty()) {
        close();
        return;
    }
    // A peer that does not read is not waited for long.
    timer_.expires_after(std::chrono::seconds(5));
    timer_.async_wait([self = shared_from_this()](const asio::error_code& e) {
        if (!e)
            self->close();
    });
}

void TClient::close()
{
    if (state_ == State::Closed)
        return;
    state_ = State::Closed;
    asio::error_code ec;
    timer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    std::deque<OutItem> unsent;
    // The unsent items go to the listener; both counters restart at zero.
    unsent.swap(queue_);
    queuedBytes_ = 0;
    storedBytes_ = 0;
    listener_.onClosed(*this, std::move(unsent));
}

} // namespace oskel::server
