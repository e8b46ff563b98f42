#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/config/SignInLimits.h"

namespace oskel::server {

// Slows down password guessing (see SignInLimits). A sign-in attempt takes a ticket
// before its password is checked, waits the ticket's wait and rechecks it until the wait
// is zero, then checks the password and reports the outcome on the ticket.
//
// Failures are counted per account and address, and per address. Attempts in flight earn
// no delay of their own: while a key's failures are below its allowance, its failures
// plus its attempts in flight may not exceed it, and an attempt that finds no room waits
// for outcomes (polling, in arrival order): a success frees its place at once, a failure
// turns it into a counted one. So many people signing in at once behind one address (a
// terminal server, a NAT), and one person's several transfer windows signing in to the
// file service together, are checked as fast as the hashes go, while a guesser's burst
// learns its failures before more of its guesses are checked. Once a key is past its
// allowance, every attempt waits the doubling delay and queues behind those in flight,
// so parallel connections guess no faster than one.
//
// Thread-safe: the TCP sign-in and the file service take tickets from their own threads.
class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    class Ticket {
    public:
        ~Ticket(); // never finished: the attempt was given up (its connection closed)
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // How long the attempt waits before recheck(); zero: check the password now.
        std::chrono::milliseconds wait() const { return wait_; }
        // Evaluates the ticket again once wait() has passed; returns the new wait.
        std::chrono::milliseconds recheck();
        // True while the attempt waits for the outcomes of others from its address; its
        // wait is then the polling interval, not a delay it earned.
        bool waitsForOutcomes() const { return queued_; }
        // True when the last evaluation gave the first delay of its account and address in
        // a while (SignInLimits::logEvery): the one to log.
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
        void evaluate(); // with the mutex held
        std::shared_ptr<Shared> shared_;
        std::string pairKey_;
        std::string addressKey_;
        std::uint64_t number_ = 0; // place in the address's line while waiting for outcomes
        bool queued_ = false;
        bool admitted_ = false; // holds a slot of both keys
        Clock::time_point slot_{};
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
