#pragma once

#include <QDateTime>

namespace oskel::client {

// The time of day, for what the core stamps itself (recent contacts).
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

} // namespace oskel::client
