#pragma once

#include <chrono>

namespace oskel::server {

// How refused sign-ins slow down guessing. Failures are counted per (account, source
// address) and per source address across accounts, for the TCP sign-in and the file
// service together. Past the free allowance an attempt waits before it is checked,
// firstDelay doubling up to maxDelay; a count is forgotten after forgetAfter without
// failures. Fixed in config.ini; tests shorten the delays.
struct SignInLimits {
    int freePerAccount = 5;
    int freePerAddress = 50;
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxDelay{30000};
    std::chrono::seconds forgetAfter{15 * 60};
    // An attempt that waits for the outcomes of others from its address looks again this
    // often (see SignInThrottle).
    std::chrono::milliseconds outcomePoll{20};
    // Throttling is logged at most this often per account and address.
    std::chrono::seconds logEvery{60};
    // A file-service connection must have sent USER and PASS within this time.
    std::chrono::seconds ftpSignIn{30};
};

} // namespace oskel::server
