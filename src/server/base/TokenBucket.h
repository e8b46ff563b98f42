#pragma once

#include <algorithm>
#include <chrono>

namespace oskel::server {

// A token bucket: fills at `rate` per second up to `burst`; what is charged is taken at
// once and may take the level below zero (a debt paid off by waiting). A rate of 0 turns
// it off: charges are ignored and the level stays positive. No clock of its own.
class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket() = default;
    TokenBucket(double rate, double burst, Clock::time_point now)
        : rate_(rate), burst_(std::max(burst, rate > 0 ? 1.0 : 0.0)), level_(burst_), at_(now)
    {
    }

    bool enabled() const { return rate_ > 0; }
    double burst() const { return burst_; }

    double level(Clock::time_point now) const
    {
        if (!enabled())
            return 1;
        const double seconds = std::chrono::duration<double>(now - at_).count();
        return std::min(burst_, level_ + std::max(0.0, seconds) * rate_);
    }

    // Takes `amount`, whatever the level.
    void charge(double amount, Clock::time_point now)
    {
        if (!enabled())
            return;
        level_ = level(now) - amount;
        at_ = std::max(at_, now);
    }

    // Takes `amount` only when the level covers it.
    bool tryTake(double amount, Clock::time_point now)
    {
        if (!enabled())
            return true;
        if (level(now) < amount)
            return false;
        charge(amount, now);
        return true;
    }

    // How long until the level is above zero again; zero when it is.
    Clock::duration untilPositive(Clock::time_point now) const
    {
        const double l = level(now);
        if (l > 0)
            return Clock::duration::zero();
        // A little past zero, so that the level is positive when the wait ends.
        const double seconds = (-l + std::min(1.0, burst_)) / rate_;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    double rate_ = 0;
    double burst_ = 0;
    double level_ = 0;
    Clock::time_point at_{};
};

} // namespace oskel::server
