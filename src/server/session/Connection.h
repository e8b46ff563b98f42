#pragma once

#include <cstdint>

#include "server/base/TokenBucket.h"
#include "server/base/UnsignedConnections.h"
#include "server/session/TClient.h"

namespace oskel::server {

// What the session server keeps about one connection besides the connection itself.
struct Connection {
    SessionPtr client;
    std::uint64_t presencePosition = 0; // the next batch of presence changes it is to get
    bool indexed = false;               // in the index of signed-in connections
    bool replaced = false;              // signed out by a newer sign-in of the same user
    bool changePending = false;         // an account change waits for hashing; what comes meanwhile is held
    // Counts against the bound of connections per address until the sign-in.
    std::shared_ptr<UnsignedConnections::Slot> unsignedSlot;
    // A throttled sign-in's wait; cancelled when the connection closes, which gives the
    // attempt up.
    std::shared_ptr<asio::steady_timer> signInWait;
    // Delivery of the user's stored rows, a page at a time.
    struct StoredDelivery {
        std::int64_t after = 0;         // the next page starts after this row
        bool pending = false;           // a page is being read
        bool done = false;              // no rows left
        std::int64_t rewindTo = -1;     // released rows to go back for once the pending page is in
        std::uint64_t rowBytes = 16384; // average size of the last page's rows
    } stored;
    // What the session sends, metered: bytes times addressees, and status changes.
    TokenBucket sentBytes;
    TokenBucket statusChanges;
    bool throttled = false; // reading paused until the buckets are positive again
};

} // namespace oskel::server
