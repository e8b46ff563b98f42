#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "server/base/TokenBucket.h"

namespace oskel::server {

// Bounds the relayed invitations: at most `perSecond` from one source address and at
// most `perSecond` to one addressee (each with a burst of one second's worth). What is
// over is refused and counted. 0 turns the bound off. Buckets that are full again are
// forgotten once many are kept, so forged sources cannot grow it without end.
class InviteLimiter {
public:
    using Clock = TokenBucket::Clock;

    void setRate(int perSecond);
    // True when an invitation from `source` to `foldedAddressee` may go now.
    bool allow(const std::string& source, const std::string& foldedAddressee, Clock::time_point now);
    std::uint64_t dropped() const { return dropped_; }

private:
    static constexpr std::size_t kPruneAt = 4096;
    struct Table {
        std::unordered_map<std::string, TokenBucket> buckets;
        // The size at which full buckets are dropped next: twice what a pruning left,
        // so that pruning costs a constant share per new key.
        std::size_t pruneAt = kPruneAt;
    };
    TokenBucket& bucket(Table& table, const std::string& key, Clock::time_point now);

    int perSecond_ = 0;
    Table bySource_;
    Table byAddressee_;
    std::uint64_t dropped_ = 0;
};

} // namespace oskel::server
