#pragma once

#include <cstdint>

namespace oskel::server {

// What a signed-in session may send (0: no limit). Bytes are charged as a message's size
// times its addressees; status changes are counted. Over a limit the session's reading
// pauses until its bucket is positive again.
struct FloodLimits {
    std::uint64_t bytesPerSecond = 0;
    int statusPerSecond = 0;
};

} // namespace oskel::server
