#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "server/config/OfflineLimits.h"

namespace oskel::server {

// What one stored row costs: its own text bytes, and the group message body (member
// list and text, stored once) it refers to. A body counts once against its sender and
// the store, and whole against every addressee that holds a row of it.
struct StoredCost {
    std::string addressee; // folded user ids
    std::string sender;
    std::uint64_t rowBytes = 0;
    std::int64_t bodyId = 0; // 0: none
    std::uint64_t bodyBytes = 0;
};

// The counters of the offline store by addressee, by sender and in all. Pure
// bookkeeping, kept on the database thread: loaded from the store at start, changed by
// every insert and delete that the server makes.
class OfflineQuota {
public:
    enum class Verdict { Fits, AddresseeMessages, AddresseeBytes, SenderBytes, StoreBytes };

    void setLimits(const OfflineLimits& limits) { limits_ = limits; }
    const OfflineLimits& limits() const { return limits_; }

    // Whether one more row fits every bound (its body counted for the sender and the
    // store only when no row holds it yet).
    Verdict check(const StoredCost& cost) const;
    void add(const StoredCost& cost);
    void remove(const StoredCost& cost);
    void clear();

    std::uint64_t storeBytes() const { return storeBytes_; }
    std::uint64_t addresseeBytes(const std::string& folded) const;
    std::uint64_t addresseeMessages(const std::string& folded) const;
    std::uint64_t senderBytes(const std::string& folded) const;
    std::size_t bodies() const { return bodies_.size(); }

    static const char* describe(Verdict v);

private:
    struct Addressee {
        std::uint64_t bytes = 0;
        std::uint64_t messages = 0;
    };
    struct Body {
        std::uint64_t bytes = 0;
        std::uint64_t rows = 0;
    };
    static void subtract(std::uint64_t& from, std::uint64_t n) { from = from > n ? from - n : 0; }

    OfflineLimits limits_;
    std::unordered_map<std::string, Addressee> addressees_;
    std::unordered_map<std::string, std::uint64_t> senders_;
    std::unordered_map<std::int64_t, Body> bodies_;
    std::uint64_t storeBytes_ = 0;
};

} // namespace oskel::server
