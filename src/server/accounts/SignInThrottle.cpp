#include "server/accounts/SignInThrottle.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace oskel::server {

namespace {
struct Entry {
    int failures = 0;
    SignInThrottle::Clock::time_point lastFailure{};
    // When each attempt in flight was (or is to be) checked.
    std::multiset<SignInThrottle::Clock::time_point> slots;
    std::optional<SignInThrottle::Clock::time_point> lastLogged;

    int inFlight() const { return static_cast<int>(slots.size()); }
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

    std::chrono::milliseconds delay(int pastAllowance) const
    {
        auto d = limits.firstDelay;
        for (int i = 0; i < pastAllowance && d < limits.maxDelay; ++i)
            d *= 2;
        return std::min(d, limits.maxDelay);
    }

    bool quiet(const Entry& e, Clock::time_point t) const
    {
        return e.slots.empty() && (e.failures == 0 || t - e.lastFailure >= limits.forgetAfter);
    }

    // Forgets a count after a quiet spell.
    void refresh(Entry& e, Clock::time_point t) const
    {
        if (e.failures > 0 && e.slots.empty() && t - e.lastFailure >= limits.forgetAfter)
            e.failures = 0;
    }

    // When an attempt of this key may be checked: at once within the allowance, else
    // after the delay that its failures (and the attempts in flight) earn, counted from
    // the last slot still taken. Attempts given up free their slots.
    Clock::time_point slot(const Entry& e, int allowance, Clock::time_point t) const
    {
        const int n = e.failures + e.inFlight();
        if (n < allowance)
            return t;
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

SignInThrottle::Ticket::~Ticket()
{
    if (finished_)
        return;
    std::lock_guard lock(shared_->mutex);
    if (auto it = shared_->pairs.find(pairKey_); it != shared_->pairs.end())
        it->second.release(pairSlot_);
    if (auto it = shared_->addresses.find(addressKey_); it != shared_->addresses.end())
        it->second.release(addressSlot_);
}

void SignInThrottle::Ticket::finish(bool refused)
{
    if (finished_)
        return;
    finished_ = true;
    std::lock_guard lock(shared_->mutex);
    const auto t = shared_->now();
    Entry& pair = shared_->pairs[pairKey_];
    Entry& address = shared_->addresses[addressKey_];
    pair.release(pairSlot_);
    address.release(addressSlot_);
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

std::shared_ptr<SignInThrottle::Ticket> SignInThrottle::begin(std::string_view foldedUserId, std::string_view address)
{
    std::string pairKey(foldedUserId);
    pairKey += '\0';
    pairKey += address;
    auto ticket = std::shared_ptr<Ticket>(new Ticket(shared_, std::move(pairKey), std::string(address)));
    Ticket::Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    const auto t = s.now();
    if (++s.beginsSinceSweep >= 4096) {
        s.beginsSinceSweep = 0;
        s.sweep(t);
    }
    Entry& pair = s.pairs[ticket->pairKey_];
    Entry& addr = s.addresses[ticket->addressKey_];
    s.refresh(pair, t);
    s.refresh(addr, t);
    const auto at = std::max(s.slot(pair, s.limits.freePerAccount, t), s.slot(addr, s.limits.freePerAddress, t));
    ticket->pairSlot_ = ticket->addressSlot_ = at;
    pair.slots.insert(at);
    addr.slots.insert(at);
    ticket->wait_ = std::chrono::ceil<std::chrono::milliseconds>(at - t);
    ticket->accountFailures_ = pair.failures;
    ticket->addressFailures_ = addr.failures;
    if (ticket->wait_.count() > 0 && (!pair.lastLogged || t - *pair.lastLogged >= s.limits.logEvery)) {
        pair.lastLogged = t;
        ticket->logIt_ = true;
    }
    return ticket;
}

std::size_t SignInThrottle::entries() const
{
    std::lock_guard lock(shared_->mutex);
    shared_->sweep(shared_->now());
    return shared_->pairs.size() + shared_->addresses.size();
}

} // namespace oskel::server
