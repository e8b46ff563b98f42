/*
 * Counts failed sign-ins under two keys, the user id with the address and the address alone, and
 * hands out the times at which attempts may be checked; all state sits in one Shared block under
 * one mutex, which every ticket also holds. begin() makes a ticket and evaluates it; the caller
 * rechecks after each wait until the wait is zero, checks the password, then calls finish() with
 * the outcome. A ticket dropped unfinished gives back its queue place and slot in its destructor.
 * Entries with nothing pending and no fresh failures are swept every 4096 begins.
 */
#include "server/accounts/SignInThrottle.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace oskel::server {

namespace {
// The state of one key, whether a user id with an address or an address alone.
struct Entry {
    int failures = 0;
    SignInThrottle::Clock::time_point lastFailure{};
    // When each attempt in flight was (or is to be) checked.
    std::multiset<SignInThrottle::Clock::time_point> slots;
    // Attempts of an address waiting for outcomes, in arrival order.
    std::set<std::uint64_t> waiting;
    // Only the pair entry's copy is set, in evaluate(), to space out the logged delays.
    std::optional<SignInThrottle::Clock::time_point> lastLogged;

    int inFlight() const { return static_cast<int>(slots.size()); }
    // Erases one copy of the time point, not all of them: two tickets can hold the same slot time,
    // and each must free only its own.
    void release(SignInThrottle::Clock::time_point slot)
    {
        if (auto it = slots.find(slot); it != slots.end())
            slots.erase(it);
    }
};
} // namespace

struct SignInThrottle::Ticket::Shared {
    SignInLimits limits;
    std::function<Clock::time_point()> now;
    mutable std::mutex mutex;
    std::unordered_map<std::string, Entry> pairs;
    std::unordered_map<std::string, Entry> addresses;
    std::size_t beginsSinceSweep = 0;
    std::uint64_t lastNumber = 0;

    // Doubles firstDelay once per failure past the allowance, capped at maxDelay; with 1 s and 30
    // s, 3 past gives 8 s and 10 past stops at 32 s and returns 30 s. The loop ends once the cap
    // is reached, so a large count does no extra doubling.
    std::chrono::milliseconds delay(int pastAllowance) const
    {
        auto d = limits.firstDelay;
        for (int i = 0; i < pastAllowance && d < limits.maxDelay; ++i)
            d *= 2;
        return std::min(d, limits.maxDelay);
    }

    // An entry that sweep() may drop: nothing held or waiting, and no failure inside forgetAfter.
    bool quiet(const Entry& e, Clock::time_point t) const
    {
        return e.slots.empty() && e.waiting.empty() && (e.failures == 0 || t - e.lastFailure >= limits.forgetAfter);
    }

    // Forgets a count after a quiet spell.
    void refresh(Entry& e, Clock::time_point t) const
    {
        // While a slot is held the count stays, even after forgetAfter has passed.
        if (e.failures > 0 && e.slots.empty() && t - e.lastFailure >= limits.forgetAfter)
            e.failures = 0;
    }

    // When an attempt of this key may be checked: at once within the allowance, else
    // after the delay that its failures (and the attempts in flight) earn, counted from
    // the last slot still taken. Attempts given up free their slots.
    Clock::time_point slot(const Entry& e, int allowance, Clock::time_point t) const
    {
        // With allowance 3, two failures and one attempt in flight give n = 3, so this attempt
        // goes firstDelay after the latest slot taken; each further parallel attempt chains one
        // doubled delay later.
        const int n = e.failures + e.inFlight();
        if (n < allowance)
            return t;
        // The multiset is ordered, so rbegin() is the latest slot.
        const Clock::time_point last = e.slots.empty() ? t : std::max(t, *e.slots.rbegin());
        return last + delay(n - allowance);
    }

    void sweep(Clock::time_point t)
    {
        for (auto* map : {&pairs, &addresses})
            std::erase_if(*map, [&](const auto& kv) { return quiet(kv.second, t); });
    }
};

SignInThrottle::Ticket::Ticket(std::shared_ptr<Shared> shared, std::string pairKey, std::string addressKey)
    : shared_(std::move(shared)), pairKey_(std::move(pairKey)), addressKey_(std::move(addressKey))
{
}

// Uses find() rather than operator[], so giving up creates no entry.
SignInThrottle::Ticket::~Ticket()
{
    if (finished_ || (!queued_ && !admitted_))
        return;
    std::lock_guard lock(shared_->mutex);
    if (auto it = shared_->addresses.find(addressKey_); it != shared_->addresses.end()) {
        if (queued_)
            it->second.waiting.erase(number_);
        if (admitted_)
            it->second.release(slot_);
    }
    if (auto it = shared_->pairs.find(pairKey_); it != shared_->pairs.end()) {
        if (queued_)
            it->second.waiting.erase(number_);
        if (admitted_)
            it->second.release(slot_);
    }
}

// The address entry is refreshed and read first because the failure counts are reported even when
// the ticket is already admitted.
void SignInThrottle::Ticket::evaluate()
{
    Shared& s = *shared_;
    const auto t = s.now();
    Entry& addr = s.addresses[addressKey_];
    s.refresh(addr, t);
    logIt_ = false;
    addressFailures_ = addr.failures;
    if (admitted_) {
        // Rounded up so a zero wait never comes before the slot; clamped at zero once the slot has
        // passed.
        wait_ = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(slot_ - t));
        return;
    }
    Entry& pair = s.pairs[pairKey_];
    s.refresh(pair, t);
    accountFailures_ = pair.failures;
    // Below a key's allowance, attempts in flight take room instead of earning delays;
    // those waiting longer for room go first.
    const auto hasRoom = [this](const Entry& e, int allowance) {
        // Counts the waiting tickets ahead of this one (all of them when it is not queued yet) up
        // to room. With allowance 3, one failure and one attempt in flight, room is 1: ticket 7
        // behind waiting ticket 5 finds one ahead and keeps waiting, while ticket 5 gets in. When
        // room is zero or less, nothing gets in.
        if (e.failures >= allowance)
            return true; // the delays decide
        const int room = allowance - e.failures - e.inFlight();
        int ahead = 0;
        for (auto it = e.waiting.begin(); it != e.waiting.end() && (!queued_ || *it < number_) && ahead < room; ++it)
            ++ahead;
        return ahead < room;
    };
    // Room is needed under both keys.
    if (!hasRoom(addr, s.limits.freePerAddress) || !hasRoom(pair, s.limits.freePerAccount)) {
        if (!queued_) {
            // Numbers only grow, and waiting is an ordered set, so its order is arrival order.
            number_ = ++s.lastNumber;
            addr.waiting.insert(number_);
            pair.waiting.insert(number_);
            queued_ = true;
        }
        wait_ = s.limits.outcomePoll;
        return;
    }
    if (queued_) {
        addr.waiting.erase(number_);
        pair.waiting.erase(number_);
        queued_ = false;
    }
    // The later of the two keys' slots, and the same time goes into both entries, so release() can
    // free it from each.
    slot_ = std::max(s.slot(pair, s.limits.freePerAccount, t), s.slot(addr, s.limits.freePerAddress, t));
    admitted_ = true;
    pair.slots.insert(slot_);
    addr.slots.insert(slot_);
    wait_ = std::chrono::ceil<std::chrono::milliseconds>(slot_ - t);
    // Logged only for a real delay, and at most once per logEvery for the pair.
    if (wait_.count() > 0 && (!pair.lastLogged || t - *pair.lastLogged >= s.limits.logEvery)) {
        pair.lastLogged = t;
        logIt_ = true;
    }
}

std::chrono::milliseconds SignInThrottle::Ticket::recheck()
{
    if (finished_)
        return std::chrono::milliseconds(0);
    std::lock_guard lock(shared_->mutex);
    evaluate();
    return wait_;
}

// finished_ is set first, so a second finish() and the destructor do nothing further.
void SignInThrottle::Ticket::finish(bool refused)
{
    if (finished_)
        return;
    finished_ = true;
    std::lock_guard lock(shared_->mutex);
    const auto t = shared_->now();
    Entry& pair = shared_->pairs[pairKey_];
    Entry& address = shared_->addresses[addressKey_];
    if (queued_) {
        address.waiting.erase(number_);
        pair.waiting.erase(number_);
    }
    if (admitted_) {
        pair.release(slot_);
        address.release(slot_);
    }
    // A refusal counts against both keys, stamped with the same time.
    if (refused) {
        for (Entry* e : {&pair, &address}) {
            ++e->failures;
            e->lastFailure = t;
        }
    } else {
        // The right password from this address: its own count starts again. The
        // address's count stays, or one good account would clear the way for guessing
        // at all the others.
        pair.failures = 0;
    }
}

SignInThrottle::SignInThrottle(SignInLimits limits, std::function<Clock::time_point()> now)
    : shared_(std::make_shared<Ticket::Shared>())
{
    shared_->limits = limits;
    shared_->now = std::move(now);
}

// The NUL byte keeps the user id and the address apart inside the pair key.
std::shared_ptr<SignInThrottle::Ticket> SignInThrottle::begin(std::string_view foldedUserId, std::string_view address)
{
    std::string pairKey(foldedUserId);
    pairKey += '\0';
    pairKey += address;
    // Built with new, because the constructor is private to Ticket.
    auto ticket = std::shared_ptr<Ticket>(new Ticket(shared_, std::move(pairKey), std::string(address)));
    Ticket::Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    if (++s.beginsSinceSweep >= 4096) {
        s.beginsSinceSweep = 0;
        s.sweep(s.now());
    }
    ticket->evaluate();
    return ticket;
}

std::size_t SignInThrottle::entries() const
{
    std::lock_guard lock(shared_->mutex);
    // Sweeps first, so the count leaves out entries that are quiet already.
    shared_->sweep(shared_->now());
    return shared_->pairs.size() + shared_->addresses.size();
}

} // namespace oskel::server
