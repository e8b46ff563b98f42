/*
 * Keeps running byte and message totals for the offline store per addressee, per sender and
 * overall, plus a row count for each shared group body. check compares one row's cost with the
 * limits and changes nothing. add and remove apply the same cost, so the totals follow each insert
 * and delete, and clear empties everything before a fresh count.
 */
#include "server/store/OfflineQuota.h"

namespace oskel::server {

namespace {
// A limit of 0 means no bound. Otherwise a row fits while used plus more stays at or under the
// limit: with limit 10 and used 8, more 2 fits and more 3 does not.
bool over(std::uint64_t limit, std::uint64_t used, std::uint64_t more)
{
    return limit != 0 && used + more > limit;
}
} // namespace

OfflineQuota::Verdict OfflineQuota::check(const StoredCost& c) const
{
    // A body that some row already holds costs the sender and the store nothing more, yet the
    // addressee below is still charged rowBytes plus the whole body.
    const bool newBody = c.bodyId != 0 && !bodies_.count(c.bodyId);
    const std::uint64_t shared = c.rowBytes + (newBody ? c.bodyBytes : 0);
    const auto a = addressees_.find(c.addressee);
    const Addressee used = a == addressees_.end() ? Addressee{} : a->second;
    // The bounds are tried in this order, and the first one broken is the verdict.
    if (over(limits_.addresseeMessages, used.messages, 1))
        return Verdict::AddresseeMessages;
    if (over(limits_.addresseeBytes, used.bytes, c.rowBytes + c.bodyBytes))
        return Verdict::AddresseeBytes;
    if (over(limits_.senderBytes, senderBytes(c.sender), shared))
        return Verdict::SenderBytes;
    if (over(limits_.storeBytes, storeBytes_, shared))
        return Verdict::StoreBytes;
    return Verdict::Fits;
}

void OfflineQuota::add(const StoredCost& c)
{
    std::uint64_t shared = c.rowBytes;
    if (c.bodyId != 0) {
        Body& b = bodies_[c.bodyId];
        // Only the first row that refers to a body records its size and charges it to the sender
        // and the store. For example, a 100-byte body sent to three addressees in 20-byte rows
        // adds 120, then 20, then 20 to the store (160 in all), while each addressee is charged
        // 120.
        if (b.rows++ == 0) {
            b.bytes = c.bodyBytes;
            shared += c.bodyBytes;
        }
    }
    Addressee& a = addressees_[c.addressee];
    a.bytes += c.rowBytes + c.bodyBytes;
    ++a.messages;
    senders_[c.sender] += shared;
    storeBytes_ += shared;
}

void OfflineQuota::remove(const StoredCost& c)
{
    std::uint64_t shared = c.rowBytes;
    std::uint64_t bodyBytes = c.bodyBytes;
    if (c.bodyId != 0) {
        if (const auto b = bodies_.find(c.bodyId); b != bodies_.end()) {
            // When the body is known, the size recorded by add is used rather than the caller's
            // figure, so the addressee gets back exactly what it was charged.
            bodyBytes = b->second.bytes;
            // The last row of a body frees its bytes from the sender and the store and drops the
            // body's entry.
            if (--b->second.rows == 0) {
                shared += b->second.bytes;
                bodies_.erase(b);
            }
        }
    }
    if (const auto a = addressees_.find(c.addressee); a != addressees_.end()) {
        // subtract stops at zero, so taking away more than was counted leaves a total of zero
        // instead of wrapping round.
        subtract(a->second.bytes, c.rowBytes + bodyBytes);
        subtract(a->second.messages, 1);
        // Entries that reach zero are erased, so the maps hold only live counts.
        if (a->second.messages == 0)
            addressees_.erase(a);
    }
    if (const auto s = senders_.find(c.sender); s != senders_.end()) {
        subtract(s->second, shared);
        if (s->second == 0)
            senders_.erase(s);
    }
    subtract(storeBytes_, shared);
}

void OfflineQuota::clear()
{
    addressees_.clear();
    senders_.clear();
    bodies_.clear();
    storeBytes_ = 0;
}

std::uint64_t OfflineQuota::addresseeBytes(const std::string& folded) const
{
    const auto a = addressees_.find(folded);
    return a == addressees_.end() ? 0 : a->second.bytes;
}

std::uint64_t OfflineQuota::addresseeMessages(const std::string& folded) const
{
    const auto a = addressees_.find(folded);
    return a == addressees_.end() ? 0 : a->second.messages;
}

std::uint64_t OfflineQuota::senderBytes(const std::string& folded) const
{
    const auto s = senders_.find(folded);
    return s == senders_.end() ? 0 : s->second;
}

const char* OfflineQuota::describe(Verdict v)
{
    switch (v) {
    case Verdict::Fits:
        return "fits";
    case Verdict::AddresseeMessages:
        return "the addressee has OfflineMaxMessages waiting";
    case Verdict::AddresseeBytes:
        return "the addressee would pass OfflineMaxBytes";
    case Verdict::SenderBytes:
        return "the sender would pass OfflineSenderMaxBytes";
    case Verdict::StoreBytes:
        return "the store would pass OfflineStoreMaxBytes";
    }
    return "";
}

} // namespace oskel::server
