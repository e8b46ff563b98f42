#pragma once

#include <QString>

namespace oskel::client {

struct TUser;

// The directory queries the cores after the session make: a user by id, and the note
// that a message went to someone (Recent Contacts). The presence trees answer them.
class UserDirectory {
public:
    virtual ~UserDirectory() = default;
    // The user of this id, letters compared without regard to case; nullptr if unknown.
    virtual TUser* findUser(const QString& id) const = 0;
    virtual void addRecentContact(const QString& id) = 0;
};

} // namespace oskel::client
