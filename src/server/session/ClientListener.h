#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "protocol/StreamFramer.h"
#include "server/session/OutItem.h"

namespace oskel::server {

class TClient;

// What a connection tells the one that owns it. A TClient knows nothing else of its
// owner; every call comes on the network thread.
class ClientListener {
public:
    // A complete message came in.
    virtual void onFrame(TClient& client, const protocol::Frame& frame) = 0;
    // The peer broke the framing; the connection is to be closed.
    virtual void onProtocolViolation(TClient& client, const std::string& error) = 0;
    // What others sent passed the queue's bound; the connection is to be closed.
    virtual void onSendQueueOverflow(TClient& client) = 0;
    // The connection did not sign in in time; it is to be closed.
    virtual void onSignInTimeout(TClient& client) = 0;
    // Called before anything is queued by send(): what the owner queues here with
    // enqueue() goes first. False refuses the send (the connection was closed).
    virtual bool beforeSend(TClient& client) = 0;
    // A stored row was handed to the socket.
    virtual void onStoredRowHandedOver(TClient& client, std::int64_t rowId) = 0;
    // The queue of what others sent fell below the mark given to setDrainMark().
    virtual void onSendQueueDrained(TClient& client) = 0;
    // The connection is closed; `unsent` is what was still queued on it.
    virtual void onClosed(TClient& client, std::deque<OutItem> unsent) = 0;
    // The network thread's read buffer, used by one read at a time.
    virtual std::vector<std::uint8_t>& readBuffer() = 0;

protected:
    ~ClientListener() = default;
};

} // namespace oskel::server
