#pragma once

#include "client/session/PasswordStore.h"

namespace oskel::client {

class SettingsStore;

// The password in the per-user setting "PASSWD" (client.db is readable by its owner only).
class SettingsPasswordStore : public PasswordStore {
public:
    explicit SettingsPasswordStore(SettingsStore& settings) : settings_(settings) {}
    QString load(const QString& userId) override;
    void save(const QString& userId, const QString& password) override;
    void forget(const QString& userId) override;

private:
    SettingsStore& settings_;
};

} // namespace oskel::client
