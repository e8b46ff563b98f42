#include "client/session/ui/SoundPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "client/session/SettingsStore.h"

namespace oskel::client::ui {

SoundPlayer::SoundPlayer(TdmMain& core, QString folder, QObject* parent)
    : QObject(parent), core_(core), folder_(std::move(folder))
{
    runner_ = [](const QString& path) {
        for (const char* player : {"paplay", "aplay"}) {
            const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(player));
            if (!exe.isEmpty()) {
                QProcess::startDetached(exe, {path});
                return;
            }
        }
    };
    connect(&core_, &TdmMain::playSound, this, &SoundPlayer::play);
}

void SoundPlayer::play(const QString& file)
{
    if (!core_.settings().isOn(core_.state().LoginID, QStringLiteral("PLAYSOUND"), true))
        return;
    const QString path = QDir(folder_).filePath(QFileInfo(file).fileName()); // never outside the folder
    if (QFileInfo(path).isFile())
        runner_(path);
}

} // namespace oskel::client::ui
