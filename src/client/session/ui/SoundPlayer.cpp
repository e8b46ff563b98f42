/*
 * Forwards each sound request from the user notices to a detached player process, but only while
 * the PLAYSOUND setting is on and the named file exists inside the sound folder.
 */
#include "client/session/ui/SoundPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>


namespace oskel::client::ui {

SoundPlayer::SoundPlayer(UserNotices& notices, UserSettings& settings, QString folder, QObject* parent)
    : QObject(parent), settings_(settings), folder_(std::move(folder))
{
    // The default runner starts the first of paplay or aplay found on the PATH and does nothing if
    // neither is found.
    runner_ = [](const QString& path) {
        for (const char* player : {"paplay", "aplay"}) {
            const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(player));
            if (!exe.isEmpty()) {
                QProcess::startDetached(exe, {path});
                return;
            }
        }
    };
    connect(&notices, &UserNotices::soundRequested, this, &SoundPlayer::play);
}

void SoundPlayer::play(const QString& file)
{
    if (!settings_.isOn(QStringLiteral("PLAYSOUND"), true))
        return;
    const QString path = QDir(folder_).filePath(QFileInfo(file).fileName()); // never outside the folder
    if (QFileInfo(path).isFile())
        runner_(path);
}

} // namespace oskel::client::ui
