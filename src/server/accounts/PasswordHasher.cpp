#include "server/accounts/PasswordHasher.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace oskel::server {

namespace {
// A stored hash is prefix, 22 base64 characters of salt, '$', 22 of hash: 4 + 22 + 1 + 22 = 49
// bytes.
constexpr std::string_view kCurrentPrefix = "$o2$";
constexpr std::string_view kFormerPrefix = "$o1$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 16;
constexpr int kB64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;

std::string toBase64(const unsigned char* data, std::size_t size)
{
    // ENCODED_LEN counts the terminating NUL, so the string is cut back to its text; 16 bytes give
    // 22 characters.
    std::string out(sodium_base64_ENCODED_LEN(size, kB64), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, kB64);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool fromBase64(std::string_view text, unsigned char* out, std::size_t size)
{
    std::size_t len = 0;
    // The decoded length must equal `size` exactly, so short or overlong text is refused.
    return sodium_base642bin(out, size, text.data(), text.size(), nullptr, &len, nullptr, kB64) == 0 && len == size;
}

bool argon(std::string_view password, const unsigned char* salt, unsigned char* out, PasswordHasher::Cost cost)
{
    // crypto_pwhash fails (non-zero) when it cannot get the memory the cost asks for.
    return crypto_pwhash(out, kHashBytes, password.data(), password.size(), salt, cost.passes, cost.memoryBytes,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}
} // namespace

PasswordHasher::PasswordHasher()
{
    // sodium_init returns 1 when already initialised, which is also accepted.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
    // A random key per process: digests from one start mean nothing in the next, so the verified
    // set lasts one start.
    randombytes_buf(key_.data(), key_.size());
    unsigned char secret[16];
    randombytes_buf(secret, sizeof secret);
    // The decoy is a current hash of a random secret that is discarded, so checkDecoy always pays
    // the full current cost.
    decoy_ = hash(toBase64(secret, sizeof secret));
}

bool PasswordHasher::isHash(std::string_view stored)
{
    // Position 26 is the '$' after the 4-byte prefix and 22-character salt.
    if (stored.size() != 49 || stored[26] != '$')
        return false;
    const std::string_view prefix = stored.substr(0, 4);
    return prefix == kCurrentPrefix || prefix == kFormerPrefix;
}

bool PasswordHasher::needsUpgrade(std::string_view stored)
{
    // Plain text and the former prefix both need upgrading.
    return !isHash(stored) || stored.substr(0, 4) != kCurrentPrefix;
}

std::string PasswordHasher::hash(std::string_view password) const
{
    unsigned char salt[kSaltBytes];
    unsigned char out[kHashBytes];
    randombytes_buf(salt, sizeof salt);
    if (!argon(password, salt, out, kCurrentCost))
        throw std::runtime_error("password hashing ran out of memory");
    return std::string(kCurrentPrefix) + toBase64(salt, sizeof salt) + "$" + toBase64(out, sizeof out);
}

bool PasswordHasher::verifyHash(std::string_view password, std::string_view stored) const
{
    unsigned char salt[kSaltBytes];
    unsigned char expected[kHashBytes];
    unsigned char actual[kHashBytes];
    if (!fromBase64(stored.substr(4, 22), salt, sizeof salt) ||
        !fromBase64(stored.substr(27), expected, sizeof expected))
        return false;
    // The cost follows the prefix, so former hashes still verify with their own cost.
    const Cost cost = stored.substr(0, 4) == kCurrentPrefix ? kCurrentCost : kFormerCost;
    if (!argon(password, salt, actual, cost))
        return false;
    // sodium_memcmp compares in constant time.
    return sodium_memcmp(actual, expected, kHashBytes) == 0;
}

std::size_t PasswordHasher::DigestHash::operator()(const Digest& d) const
{
    // The digest is keyed hash output, so its first bytes serve as the bucket hash.
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
}

PasswordHasher::Digest PasswordHasher::digest(std::string_view password, std::string_view stored) const
{
    Digest d;
    crypto_generichash_state st;
    crypto_generichash_init(&st, key_.data(), key_.size(), d.size());
    // Stored hash, a zero byte, then the password, all under the process key; the separator keeps
    // the two parts apart.
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
    const unsigned char sep = 0;
    crypto_generichash_update(&st, &sep, 1);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    crypto_generichash_final(&st, d.data(), d.size());
    return d;
}

bool PasswordHasher::remembered(std::string_view password, std::string_view stored) const
{
    // Returns true for plain text, which is compared directly.
    if (!isHash(stored))
        return true; // plain text compares without hashing
    const Digest d = digest(password, stored);
    std::lock_guard lock(mutex_);
    return verified_.count(d) > 0;
}

void PasswordHasher::remember(std::string_view password, std::string_view stored)
{
    // Only hashes are remembered; plain text is never cached.
    if (!isHash(stored))
        return;
    const Digest d = digest(password, stored);
    std::lock_guard lock(mutex_);
    verified_.insert(d);
}

void PasswordHasher::checkDecoy(std::string_view password) const
{
    (void)verifyHash(password, decoy_);
}

PasswordHasher::Check PasswordHasher::check(std::string_view password, std::string_view stored)
{
    if (!isHash(stored)) {
        // A plain-text PassWd from another tool: exact, case-sensitive comparison.
        return !stored.empty() && password == stored ? Check::Match : Check::Mismatch;
    }
    const Digest d = digest(password, stored);
    {
        std::lock_guard lock(mutex_);
        if (verified_.count(d))
            return Check::Match;
    }
    // Argon2 runs without the lock, so two threads may verify the same pair at once; inserting the
    // digest twice is harmless.
    if (!verifyHash(password, stored))
        return Check::Mismatch;
    std::lock_guard lock(mutex_);
    verified_.insert(d);
    return Check::Match;
}

} // namespace oskel::server
