/*
 * Keeps two token-bucket tables, one keyed by source address and one by folded addressee. allow()
 * takes a token from each only when both have one, and bucket() makes buckets on demand and prunes
 * idle ones once a table grows.
 */
#include "server/core/InviteLimiter.h"

#include <algorithm>
#include <iterator>

namespace oskel::server {

void InviteLimiter::setRate(int perSecond)
{
    perSecond_ = perSecond > 0 ? perSecond : 0;
    // Buckets made at the old rate are dropped, so every bucket follows the new rate.
    bySource_ = {};
    byAddressee_ = {};
}

bool InviteLimiter::allow(const std::string& source, const std::string& foldedAddressee, Clock::time_point now)
{
    if (perSecond_ == 0)
        return true;
    TokenBucket& from = bucket(bySource_, source, now);
    TokenBucket& to = bucket(byAddressee_, foldedAddressee, now);
    // Both must have room; neither is charged for a refused one.
    if (from.level(now) < 1 || to.level(now) < 1) {
        ++dropped_;
        return false;
    }
    from.charge(1, now);
    to.charge(1, now);
    return true;
}

TokenBucket& InviteLimiter::bucket(Table& table, const std::string& key, Clock::time_point now)
{
    auto& buckets = table.buckets;
    auto it = buckets.find(key);
    if (it != buckets.end())
        return it->second;
    if (buckets.size() >= table.pruneAt) {
        for (auto b = buckets.begin(); b != buckets.end();)
            b = b->second.level(now) >= b->second.burst() ? buckets.erase(b) : std::next(b);
        // Example: at 4096 keys, 3000 still refilling set the next prune at 6000; 1000 left keep
        // it at 4096.
        table.pruneAt = std::max(kPruneAt, 2 * buckets.size());
    }
    const double rate = perSecond_;
    // Both rate and burst are perSecond, so a new key starts with one second's worth.
    return buckets.emplace(key, TokenBucket(rate, rate, now)).first->second;
}

} // namespace oskel::server
