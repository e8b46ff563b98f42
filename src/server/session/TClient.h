#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "protocol/StreamFramer.h"
#include "server/session/ClientListener.h"
#include "server/session/OutItem.h"

namespace oskel::server {

// A complete message kept while the session waits for its password check.
struct HeldFrame {
    std::vector<std::uint8_t> bytes;
    protocol::Frame view() const;
};

// Who a connection is signed in as.
struct SignedInAs {
    std::string userId; // as typed, cleaned for lists
    std::string foldedUserId;
    std::string userName;
    std::string deptName;
    std::string signInTime;
    std::int64_t userRowId = 0; // T_USER.ID of the account
};

// TClient: one TCP connection and its session. Lives on the network thread and moves
// bytes; what they mean is its listener's business, which it reaches only through
// ClientListener.
class TClient : public std::enable_shared_from_this<TClient> {
public:
    enum class State { Connected, Checking, SignedIn, Closing, Closed };

    TClient(ClientListener& listener, asio::ip::tcp::socket socket, std::uint64_t id);

    void start(std::chrono::seconds signInTimeout);

    // Queues a message after what the listener's beforeSend queues (the presence
    // changes this connection has not been given yet), so that it sees everything in
    // the order it happened. Returns false when the connection is closed or its queue
    // passed its bound (the connection is then closed and its queue handed back).
    bool send(OutItem item);
    // Queues without asking the listener first: for what beforeSend itself queues.
    bool enqueue(OutItem item);
    // Stops reading, writes what is queued, then closes.
    void closeAfterFlush();
    void close();

    // Sign-in state; `Checking` holds the frames that come meanwhile and reads nothing.
    void startChecking() { state_ = State::Checking; }
    void signIn(SignedInAs as);
    void holdFrame(const protocol::Frame& frame);
    std::deque<HeldFrame> takeHeldFrames();
    // The sign-in clock stops while the connection waits out a delay the server imposed
    // (a throttled sign-in) and runs on with the time that was left.
    void pauseSignInClock();
    void resumeSignInClock();
    // Reading stops while paused (and while a password is checked).
    void pauseReading() { paused_ = true; }
    void resumeReading();
    void setSendLimit(std::size_t bytes) { sendLimit_ = bytes; }
    // onSendQueueDrained is called when the queue of what others sent falls below
    // `bytes` after it reached it; 0 turns that off.
    void setDrainMark(std::size_t bytes) { drainMark_ = bytes; }

    std::uint64_t id() const { return id_; }
    State state() const { return state_; }
    bool signedIn() const { return state_ == State::SignedIn; }
    bool open() const { return state_ != State::Closed; }
    std::size_t queuedBytes() const { return queuedBytes_; }
    // Stored rows queued and not yet handed to the socket: counted apart from the send
    // queue's bound, which is for what others send.
    std::size_t storedBytes() const { return storedBytes_; }

    // The session's fields as the "Active Users" list and the online list show them.
    const std::string& userId() const { return userId_; }
    const std::string& userName() const { return userName_; }
    const std::string& deptName() const { return deptName_; }
    const std::string& peerIp() const { return peerIp_; }
    int peerPort() const { return peerPort_; }
    // The status others see (in online lists), and the one the user chose: they differ
    // while he is "Invisible", which others see as "Offline".
    const std::string& status() const { return status_; }
    const std::string& chosenStatus() const { return chosenStatus_; }
    void setStatus(std::string seen, std::string chosen)
    {
        status_ = std::move(seen);
        chosenStatus_ = std::move(chosen);
    }
    // The sender name routed messages carry: the directory's display name of the user
    // (the second field of its directory line), as an honest client sends it.
    const std::string& senderName() const { return senderName_.empty() ? userId_ : senderName_; }
    void setSenderName(std::string name) { senderName_ = std::move(name); }
    // The rights string of the account, as the sign-in reply gave it.
    const std::string& rights() const { return rights_; }
    void setRights(std::string rights) { rights_ = std::move(rights); }
    const std::string& signInTime() const { return signInTime_; }
    std::int64_t userRowId() const { return userRowId_; }
    // Empty until signed in.
    const std::string& foldedUserId() const { return foldedUserId_; }

private:
    void doRead();
    void armSignInClock(std::chrono::steady_clock::duration left);
    void startWrite();
    void onWritten(const asio::error_code& ec, std::size_t items);

    ClientListener& listener_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::steady_clock::time_point signInDeadline_{};
    std::chrono::steady_clock::duration signInLeft_{};
    bool signInClockPaused_ = false;
    std::uint64_t id_;
    State state_ = State::Connected;
    protocol::StreamFramer framer_{protocol::ReaderSide::Server};
    bool reading_ = false;
    bool paused_ = false;
    std::deque<HeldFrame> held_;

    std::string userId_ = "New sign in";
    std::string userName_ = "Signing...";
    std::string deptName_;
    std::string peerIp_;
    int peerPort_ = 0;
    std::string status_ = "Offline";
    std::string chosenStatus_ = "Offline";
    std::string rights_;
    std::string senderName_;
    std::string signInTime_;
    std::int64_t userRowId_ = 0;
    std::string foldedUserId_;

    std::deque<OutItem> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t storedBytes_ = 0;
    std::size_t sendLimit_ = 8 * 1024 * 1024;
    std::size_t drainMark_ = 0;
    bool aboveDrainMark_ = false;
    bool writing_ = false;
    bool flushScheduled_ = false;
    std::vector<asio::const_buffer> gather_;
};

using SessionPtr = std::shared_ptr<TClient>;

} // namespace oskel::server
