// oskel-hash-cost: what one password hash costs on this machine. Prints, for the hash
// forms of PassWd and for candidate Argon2id parameter sets, the time of one hash on one
// thread and the throughput of one thread per core working together, with the load
// average before and after (the machine may be shared). The figures behind the choice
// of the "$o2$" parameters: 10,000 first sign-ins after a restart must fit in 120 s.
//
//   oskel-hash-cost [ROUNDS]        ROUNDS hashes per thread and set (default 40)

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/accounts/PasswordHasher.h"

namespace {

using Clock = std::chrono::steady_clock;

// The process's peak resident memory so far, in MiB (the sets run in growing memory, so
// after each set it is that set's peak with every thread hashing).
double peakMiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Set {
    const char* name;
    unsigned long long passes;
    std::size_t mebibytes;
};

// Seconds per hash on one thread, and hashes per second with `threads` threads.
std::pair<double, double> measure(const Set& s, int rounds, unsigned threads)
{
    const auto one = [&](int n) {
        unsigned char out[16];
        unsigned char salt[16];
        randombytes_buf(salt, sizeof salt);
        for (int i = 0; i < n; ++i)
            if (crypto_pwhash(out, sizeof out, "a password", 10, salt, s.passes, s.mebibytes << 20,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
                std::abort();
    };
    auto t0 = Clock::now();
    one(rounds);
    const double single = std::chrono::duration<double>(Clock::now() - t0).count() / rounds;
    t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back([&] { one(rounds); });
    for (auto& t : pool)
        t.join();
    const double all = std::chrono::duration<double>(Clock::now() - t0).count();
    return {single, rounds * threads / all};
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        return 1;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    using oskel::server::PasswordHasher;
    const Set sets[] = {
        {"$o1$ (former)", PasswordHasher::kFormerCost.passes, PasswordHasher::kFormerCost.memoryBytes >> 20},
        {"8 MiB, 2 passes (floor)", 2, 8},
        {"10 MiB, 2 passes", 2, 10},
        {"$o2$ (current)", PasswordHasher::kCurrentCost.passes, PasswordHasher::kCurrentCost.memoryBytes >> 20},
        {"12 MiB, 3 passes", 3, 12},
        {"14 MiB, 2 passes", 2, 14},
        {"16 MiB, 2 passes", 2, 16},
        {"19 MiB, 2 passes (common minimum)", 2, 19},
    };
    std::printf("oskel-hash-cost: %u threads, %d hashes per thread and set; load average %s\n", threads, rounds,
                loadAverage().c_str());
    std::printf("%-36s %10s %14s %18s %14s\n", "Argon2id set", "ms/hash", "hashes/s (all)", "10,000 first (s)",
                "peak RSS MiB");
    for (const auto& s : sets) {
        const auto [single, rate] = measure(s, rounds, threads);
        std::printf("%-36s %10.1f %14.0f %18.0f %14.1f\n", s.name, single * 1000, rate, 10000 / rate, peakMiB());
        std::fflush(stdout);
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
