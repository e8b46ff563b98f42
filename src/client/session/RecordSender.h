#pragma once

#include <cstdint>
#include <vector>

namespace oskel::client {

// Writes whole messages to the server. The cores send through it, so a test can give a
// conversation or a transfer a sender that records instead of a connection.
class RecordSender {
public:
    virtual ~RecordSender() = default;
    // False when there is no connection or the write failed.
    virtual bool sendToServer(const std::vector<std::uint8_t>& message) = 0;
};

} // namespace oskel::client
