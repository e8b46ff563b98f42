#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/config/SignInLimits.h"

namespace oskel::server {

// Slows down password guessing (see SignInLimits). A sign-in attempt takes a ticket
// before its password is checked, waits the ticket's delay, and reports the outcome on
// it. Attempts that are in flight at the same time count as failures-to-be, and each
// one past the allowance is given the next free slot of its keys, so parallel
// connections guess no faster than one. Thread-safe: the TCP sign-in and the file
// service take tickets from their own threads.
class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    class Ticket {
    public:
        ~Ticket(); // never finished: the attempt was given up (its connection closed)
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // How long the attempt waits before its password is checked.
        std::chrono::milliseconds wait() const { return wait_; }
        // True for the first throttled attempt of its account and address in a while
        // (SignInLimits::logEvery): the one to log.
        bool logIt() const { return logIt_; }
        // Failures counted for this account and address, and for the address alone.
        int accountFailures() const { return accountFailures_; }
        int addressFailures() const { return addressFailures_; }
        // The outcome: a refusal counts; a success clears the account-and-address count.
        void finish(bool refused);

    private:
        friend class SignInThrottle;
        struct Shared;
        Ticket(std::shared_ptr<Shared> shared, std::string pairKey, std::string addressKey);
        std::shared_ptr<Shared> shared_;
        std::string pairKey_;
        std::string addressKey_;
        Clock::time_point pairSlot_{};
        Clock::time_point addressSlot_{};
        std::chrono::milliseconds wait_{0};
        bool logIt_ = false;
        int accountFailures_ = 0;
        int addressFailures_ = 0;
        bool finished_ = false;
    };

    explicit SignInThrottle(SignInLimits limits, std::function<Clock::time_point()> now = &Clock::now);

    // An attempt to sign in as `foldedUserId` from `address`.
    std::shared_ptr<Ticket> begin(std::string_view foldedUserId, std::string_view address);

    // Entries kept (accounts-and-addresses plus addresses), for tests of forgetting.
    std::size_t entries() const;

private:
    std::shared_ptr<Ticket::Shared> shared_;
};

} // namespace oskel::server
