#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace oskel::server {

// Presence changes, gathered into batches that every signed-in connection gets in order.
// Changes are appended to one open batch; sealing gives it the next position number.
// A connection keeps the position of the next batch it is to get: catching it up hands
// it every sealed batch from there on. A flush catches up every connection and then
// drops the batches all of them have had. No I/O and no clock of its own: the session
// server schedules the flushes.
class PresenceBatcher {
public:
    using Batch = std::shared_ptr<const std::vector<std::uint8_t>>;

    // Appends the bytes of one change to the open batch.
    void add(const std::vector<std::uint8_t>& change);
    bool hasOpen() const { return !open_.empty(); }
    // Seals the open batch, if any; returns the position a connection signed in now
    // starts at (it has every change so far in its online list).
    std::uint64_t seal();
    std::uint64_t position() const { return next_; }

    // Hands `enqueue` every sealed batch from `position` on, after sealing the open one,
    // and moves `position` past each. Works by index over copies: `enqueue` may close a
    // connection whose "Offline" seals a new batch meanwhile, which is then handed over
    // too. Returns false as soon as `enqueue` does.
    template <typename Enqueue> bool catchUp(std::uint64_t& position, Enqueue&& enqueue)
    {
        seal();
        if (position == next_)
            return true;
        for (std::size_t i = 0; i < sealed_.size(); ++i) {
            const auto [seq, batch] = sealed_[i];
            if (seq < position)
                continue;
            position = seq + 1;
            if (!enqueue(batch))
                return false;
        }
        return true;
    }

    // A flush: beginFlush seals and returns the end of what this flush hands out; once
    // every connection is caught up, endFlush drops the batches before that end and
    // returns whether batches sealed during the flush wait for the next one.
    std::uint64_t beginFlush();
    bool endFlush(std::uint64_t sealedEnd);
    bool hasSealed() const { return !sealed_.empty(); }

    // How long the next flush waits after one that went to `targets` connections: a
    // flush costs a system call per connection, so under a storm of changes the next
    // waits about twice as long as this one took (at most 200 ms) and flushing takes at
    // most half of the network thread; when changes are rare each leaves at once.
    static std::chrono::microseconds pauseAfter(std::size_t targets);

private:
    std::vector<std::uint8_t> open_;
    std::vector<std::pair<std::uint64_t, Batch>> sealed_;
    std::uint64_t next_ = 1;
};

} // namespace oskel::server
