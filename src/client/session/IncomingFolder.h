#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include "client/session/UserSettings.h"

namespace oskel::client {

// Where received files go unless the user chose another folder ("RevDic"): "Incoming
// Files" in the user's download folder, one for each user of the machine, made when it
// is first needed.
class IncomingFolder {
public:
    static QString defaultPath()
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
            .filePath(QStringLiteral("Incoming Files"));
    }
    // The signed-in user's folder, made when missing (and then stored); empty when it
    // cannot be made.
    static QString ensure(UserSettings& settings)
    {
        const QString folder = settings.value(QStringLiteral("RevDic"), defaultPath());
        if (QDir(folder).exists())
            return folder;
        if (!QDir().mkpath(folder))
            return {};
        settings.setValue(QStringLiteral("RevDic"), folder);
        return folder;
    }
};

} // namespace oskel::client
