/*
 * Keeps a user's password as the per-user setting "PASSWD" through SettingsStore. Forgetting it
 * writes an empty value into the row and does not delete the row.
 */
#include "client/session/SettingsPasswordStore.h"

#include "client/session/SettingsStore.h"

namespace oskel::client {

QString SettingsPasswordStore::load(const QString& userId)
{
    // GetSetting adds a row with the empty default when none exists, so the first load for a user
    // also creates that user's "PASSWD" row.
    return settings_.GetSetting(userId, QStringLiteral("PASSWD"), QString());
}

void SettingsPasswordStore::save(const QString& userId, const QString& password)
{
    settings_.SetSetting(userId, QStringLiteral("PASSWD"), password);
}

void SettingsPasswordStore::forget(const QString& userId)
{
    settings_.SetSetting(userId, QStringLiteral("PASSWD"), QString());
}

} // namespace oskel::client
