#pragma once

#include <cstdint>

#include <QString>

namespace oskel::client {

// The figures of one transfer window: gauge, speed and time left. Each window keeps its
// own (a shared speed would mix two transfers).
class TransferProgress {
public:
    // A transfer begins: `expected` is what the FTP client announces for this operation
    // (0 or less: not known, `remote` is taken), `partial` the bytes already in the
    // partial file, `remote` the bytes to move.
    void begin(std::int64_t expected, std::int64_t partial, std::int64_t remote, bool upload);
    // `moved` bytes of this operation after `elapsedMs`.
    void progress(std::int64_t moved, std::int64_t elapsedMs);
    // A transfer ended well: the gauge is full.
    void end();

    std::int64_t maximum() const { return maximum_; }
    std::int64_t value() const { return value_; }
    int percent() const;
    double speedKBs() const { return speed_; }
    // "Download speed: 12.34 KB/s"; empty until the speed is above 0.
    QString speedText() const;
    // "Time left :  hh:mm:ss"; empty until the speed is above 0.
    QString timeLeftText() const;

private:
    std::int64_t maximum_ = 0;
    std::int64_t value_ = 0;
    std::int64_t partial_ = 0;
    std::int64_t moved_ = 0;
    double speed_ = 0;
    bool upload_ = false;
};

} // namespace oskel::client
