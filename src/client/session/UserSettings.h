#pragma once

#include <QString>

#include "client/session/SettingsStore.h"
#include "client/session/SignInState.h"

namespace oskel::client {

// The per-user settings of whoever signed in last (LoginID), as the cores read them.
class UserSettings {
public:
    UserSettings(SettingsStore& store, const SignInState& state) : store_(store), state_(state) {}

    QString value(const QString& key, const QString& defaultValue) const
    {
        return store_.GetSetting(state_.LoginID, key, defaultValue);
    }
    void setValue(const QString& key, const QString& value) { store_.SetSetting(state_.LoginID, key, value); }
    // Switches: "1" is on.
    bool isOn(const QString& key, bool defaultOn) const { return store_.isOn(state_.LoginID, key, defaultOn); }

private:
    SettingsStore& store_;
    const SignInState& state_;
};

} // namespace oskel::client
