#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace oskel::server {

// Password hashes in PassWd: libsodium's Argon2id with a 16-byte salt and a 16-byte
// hash, written prefix, salt "$" hash in unpadded Base64 (49 characters, so that they
// fit PassWd's 50). New hashes are "$o2$": 12 MiB and two passes. "$o1$" hashes (2 MiB,
// one pass) of earlier versions still verify with their own parameters and are to be
// replaced after the next good sign-in. A PassWd in any other form is a plain-text
// password written by another tool: it still signs in once and is then replaced too.
class PasswordHasher {
public:
    // Argon2id parameters of a form.
    struct Cost {
        unsigned long long passes;
        std::size_t memoryBytes;
    };
    static constexpr Cost kCurrentCost{2, 12u * 1024 * 1024};
    static constexpr Cost kFormerCost{1, 2u * 1024 * 1024};

    PasswordHasher();

    // Either hash form.
    static bool isHash(std::string_view stored);
    // True when `stored` is not a hash of the current form: a good sign-in replaces it.
    static bool needsUpgrade(std::string_view stored);
    // A new "$o2$" hash. Throws when the memory for it cannot be had.
    std::string hash(std::string_view password) const;

    enum class Check { Match, Mismatch };
    // Compares against a hash or a plain-text PassWd. Verified hashes are remembered
    // under a keyed BLAKE2b digest with a per-process key, so only the first check after
    // a start pays the hash. Thread-safe.
    Check check(std::string_view password, std::string_view stored);
    // True when check() would answer from memory without hashing.
    bool remembered(std::string_view password, std::string_view stored) const;
    // Remembers `stored` as verified for `password` (a hash just made from it).
    void remember(std::string_view password, std::string_view stored);
    // Pays what checking a wrong password against a current hash costs, and fails: the
    // answer for an unknown user id or a disabled account takes as long as the answer
    // for a wrong password.
    void checkDecoy(std::string_view password) const;

private:
    using Digest = std::array<unsigned char, 32>;
    struct DigestHash {
        std::size_t operator()(const Digest& d) const;
    };
    Digest digest(std::string_view password, std::string_view stored) const;
    bool verifyHash(std::string_view password, std::string_view stored) const;

    std::array<unsigned char, 32> key_{};
    std::string decoy_; // a current hash of a random password
    mutable std::mutex mutex_;
    std::unordered_set<Digest, DigestHash> verified_;
};

} // namespace oskel::server
