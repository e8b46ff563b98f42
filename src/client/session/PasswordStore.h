#pragma once

#include <QString>

namespace oskel::client {

// Where a remembered password is kept. The core writes to it only when the user asked
// for the password to be remembered.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;
    virtual QString load(const QString& userId) = 0;
    virtual void save(const QString& userId, const QString& password) = 0;
    virtual void forget(const QString& userId) = 0;
};

} // namespace oskel::client
