#pragma once

#include <cstdint>

namespace oskel::client {

// Seconds since the user's last keyboard or mouse input, for the inactivity rule.
class IdleTimeSource {
public:
    virtual ~IdleTimeSource() = default;
    virtual std::int64_t idleSeconds() const = 0;
};

} // namespace oskel::client
