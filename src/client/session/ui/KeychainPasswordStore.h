#pragma once

#include <QObject>
#include <QString>

#include "client/session/PasswordStore.h"
#include "client/session/SettingsPasswordStore.h"

namespace oskel::client {
class SettingsStore;
}

namespace oskel::client::ui {

// Remembered passwords in the desktop's keyring (QtKeychain) where its secret service
// answers, else in T_INI ("PASSWD"). A keyring write that succeeds sets the per-user
// "PASSWDSTORE" to "keyring" and empties "PASSWD"; any keyring failure means T_INI.
// Reads follow "PASSWDSTORE". Writes finish in the background; a read waits for the
// keyring at most `timeoutMs` (reads happen when the sign-in dialog opens).
class KeychainPasswordStore : public PasswordStore {
public:
    KeychainPasswordStore(SettingsStore& settings, QString service, int timeoutMs = 3000);
    QString load(const QString& userId) override;
    void save(const QString& userId, const QString& password) override;
    void forget(const QString& userId) override;

    // "keyring" or "ini": where this user's password is now.
    QString storeOf(const QString& userId);

private:
    SettingsStore& settings_;
    SettingsPasswordStore ini_;
    QString service_;
    int timeoutMs_;
    QObject context_; // ends the callbacks of writes still running when the store goes
};

} // namespace oskel::client::ui
