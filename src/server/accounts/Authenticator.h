#pragma once

#include <functional>
#include <string>

#include "server/accounts/PasswordHasher.h"
#include "server/base/Directory.h"
#include "server/base/TaskPool.h"
#include "server/store/DatabaseWorker.h"

namespace oskel::server {

// Checks a user id and a plain-text password against the directory, for the TCP
// sign-in and the file service alike: the user id compared with ASCII letters folded,
// disabled accounts refused, hashes verified on the hash threads (once per start and
// credentials). Plain-text passwords of other tools and hashes of the former form are
// replaced by a current hash after a good sign-in. An unknown user id, a disabled
// account and a password that does not decipher are refused after the time a wrong
// password takes. The database and hashing never run on the caller's thread; `done` is
// called on the database or a hash thread and must post its work elsewhere.
class Authenticator {
public:
    struct Result {
        enum class Kind { Ok, UnknownUser, WrongPassword, Disabled, Unavailable };
        Kind kind = Kind::Unavailable;
        DirectoryUser user;
        std::string deptName;
        DirectoryPtr directory;
    };
    using Done = std::function<void(Result)>;

    Authenticator(DatabaseWorker& db, PasswordHasher& hasher, TaskPool& hashPool)
        : db_(db), hasher_(hasher), hashPool_(hashPool)
    {
    }

    // `password` is nullopt when the sign-in carried text that does not decipher.
    void authenticate(const std::string& userId, std::optional<std::string> password, Done done);

    static const char* reasonText(Result::Kind kind);

private:
    void refuseAfterDecoy(Result r, std::string password, const Done& done);
    void replaceAfterSignIn(const DirectoryUser& user, const std::string& password);

    DatabaseWorker& db_;
    PasswordHasher& hasher_;
    TaskPool& hashPool_;
};

} // namespace oskel::server
