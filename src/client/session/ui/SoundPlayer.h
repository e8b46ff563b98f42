#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"

namespace oskel::client::ui {

// Plays the core's sounds from the "sound" folder when the user's "PLAYSOUND" is on. A
// missing file is skipped. Playing is left to the desktop's player (aplay or paplay).
class SoundPlayer : public QObject {
    Q_OBJECT
public:
    using Runner = std::function<void(const QString& path)>;
    SoundPlayer(UserNotices& notices, UserSettings& settings, QString folder, QObject* parent = nullptr);

    void play(const QString& file);
    // Replaces the player (tests).
    void setRunner(Runner runner) { runner_ = std::move(runner); }

private:
    UserSettings& settings_;
    QString folder_;
    Runner runner_;
};

} // namespace oskel::client::ui
