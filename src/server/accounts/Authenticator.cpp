/*
 * Checks sign-ins in hops across threads: authenticate posts to the database thread, which
 * refreshes the directory, finds the user and settles cheap cases there (unknown, disabled,
 * plain-text PassWd, a remembered hash); a full hash check, every refusal's decoy and each rehash
 * move to the hash pool. Each path calls `done` exactly once, from whichever thread finished.
 * After a good sign-in that needs it, replaceAfterSignIn hashes on the pool and then posts the row
 * update back to the database thread.
 */
#include "server/accounts/Authenticator.h"

namespace oskel::server {

// Only the three refusal kinds have text; Ok and Unavailable give an empty string.
const char* Authenticator::reasonText(Result::Kind kind)
{
    switch (kind) {
    case Result::Kind::UnknownUser:
        return "invalid username";
    case Result::Kind::Disabled:
        return "account disabled";
    case Result::Kind::WrongPassword:
        return "invalid password";
    default:
        return "";
    }
}

void Authenticator::refuseAfterDecoy(Result r, std::string password, const Done& done)
{
    // Answered after the time a wrong password takes, so that the answer's timing does
    // not tell which user ids exist.
    hashPool_.post([this, r = std::move(r), pw = std::move(password), done]() mutable {
        // The decoy's result is dropped: only its duration matters, so a refusal costs the same
        // hashing work as a real wrong password.
        hasher_.checkDecoy(pw);
        done(std::move(r));
    });
}

void Authenticator::replaceAfterSignIn(const DirectoryUser& user, const std::string& password)
{
    // A plain-text PassWd from another tool, or a hash of the former form: replaced by a
    // current hash, unless the row changed meanwhile.
    hashPool_.post([this, rowId = user.ID, stored = user.PassWd, pw = password] {
        std::string hash;
        try {
            hash = hasher_.hash(pw);
        } catch (const std::exception&) {
            return; // tried again at the next sign-in
        }
        // Remembered under the new hash, so the next sign-in with this password is answered from
        // the cache without Argon2.
        hasher_.remember(pw, hash);
        db_.post([rowId, stored, hash](DatabaseWorker::Context& c) { c.users.replacePassWd(rowId, stored, hash); });
    });
}

void Authenticator::authenticate(const std::string& userId, std::optional<std::string> password, Done done)
{
    db_.post([this, userId, password = std::move(password), done = std::move(done)](DatabaseWorker::Context& ctx) {
        using Kind = Result::Kind;
        // A fresh Result has kind Unavailable and no user, so a failed refresh reports exactly
        // that.
        Result r;
        try {
            ctx.worker.refreshDirectory(ctx);
        } catch (const std::exception&) {
            done(std::move(r)); // Unavailable
            return;
        }
        r.directory = ctx.worker.directory();
        const DirectoryUser* user = r.directory->findUser(userId);
        if (!user) {
            r.kind = Kind::UnknownUser;
            // A missing password still runs the decoy, with an empty string, so the timing matches
            // the other refusals.
            refuseAfterDecoy(std::move(r), password.value_or(""), done);
            return;
        }
        r.user = *user;
        if (const Department* d = r.directory->departmentOf(*user))
            r.deptName = d->GroupName;
        // Disabled is tested first: a disabled account answers Disabled even when the password did
        // not decipher.
        if (user->Disable || !password) {
            r.kind = user->Disable ? Kind::Disabled : Kind::WrongPassword;
            refuseAfterDecoy(std::move(r), password.value_or(""), done);
            return;
        }
        // Plain text needs no hashing and is compared here on the database thread; the match then
        // triggers the replacement by a hash.
        if (!PasswordHasher::isHash(user->PassWd)) {
            const bool match = hasher_.check(*password, user->PassWd) == PasswordHasher::Check::Match;
            if (match) {
                r.kind = Kind::Ok;
                replaceAfterSignIn(*user, *password);
                done(std::move(r));
            } else {
                r.kind = Kind::WrongPassword;
                refuseAfterDecoy(std::move(r), *password, done);
            }
            return;
        }
        // A cache hit answers on the database thread without posting to the hash pool.
        if (hasher_.remembered(*password, user->PassWd)) {
            r.kind = Kind::Ok;
            done(std::move(r));
            return;
        }
        hashPool_.post([this, r = std::move(r), pw = *password, done]() mutable {
            const bool match = hasher_.check(pw, r.user.PassWd) == PasswordHasher::Check::Match;
            r.kind = match ? Kind::Ok : Kind::WrongPassword;
            // True for hashes of the former prefix, so those are rehashed at the current cost
            // after a match.
            if (match && PasswordHasher::needsUpgrade(r.user.PassWd))
                replaceAfterSignIn(r.user, pw);
            done(std::move(r));
        });
    });
}

} // namespace oskel::server
