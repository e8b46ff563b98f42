#pragma once

#include <QString>

namespace oskel::client {

class ClientDatabase;

// GetSetting and SetSetting on T_INI, the only access to the table. A user id selects
// the per-user rows of that user; an empty one the machine-wide rows (USERID NULL).
// Nothing is cached: every call goes to the database.
class SettingsStore {
public:
    explicit SettingsStore(ClientDatabase& database) : database_(database) {}

    // The stored value. A missing key gets a row with the default; a value blank after
    // trimming is replaced by the default. A per-user read removes surplus rows of the
    // same user and key; a global read takes the first row of that key of any user.
    QString GetSetting(const QString& userId, const QString& key, const QString& defaultValue);
    // Sets the first row of that key (the user's, or of the whole table for an empty id),
    // or adds one.
    void SetSetting(const QString& userId, const QString& key, const QString& value);

    // Switches: "1" is on, anything else off.
    bool isOn(const QString& userId, const QString& key, bool defaultOn)
    {
        return GetSetting(userId, key, defaultOn ? QStringLiteral("1") : QStringLiteral("0")) == QLatin1String("1");
    }

private:
    ClientDatabase& database_;
};

} // namespace oskel::client
