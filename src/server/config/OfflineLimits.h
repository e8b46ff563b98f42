#pragma once

#include <cstdint>

namespace oskel::server {

// Bounds of the offline store; 0 turns a bound off.
struct OfflineLimits {
    std::uint64_t addresseeBytes = 50'000'000; // what one addressee may have waiting
    std::uint64_t addresseeMessages = 10'000;
    std::uint64_t senderBytes = 200'000'000;     // what one sender may have waiting, for everybody
    std::uint64_t storeBytes = 4'000'000'000ULL; // the whole store
    std::uint64_t queueBytes = 64'000'000;       // held in memory while the database takes no writes
};

} // namespace oskel::server
