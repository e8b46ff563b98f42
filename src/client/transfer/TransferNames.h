#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "client/session/TServerIP.h"

namespace oskel::client {

// Names and addresses of file transfers, apart from any transfer.
class TransferNames {
public:
    // The offered name as a plain file name inside the incoming folder: the last path
    // part, without control characters, never "." or ".." or empty (then "file"), at
    // most 255 bytes (cut on a character boundary, the extension kept when it fits).
    static QString receivedFileName(const QString& offered);
    // A registered name is a braced GUID text; anything else is refused.
    static bool validRegisteredName(const QString& name);
    // The offered name of a screen shot: the user id, then year, month, day, hour and
    // minute without leading zeros, then "ScreenShot.jpg".
    static QString screenShotName(const QString& loginId, const QDateTime& at);

    // Where the file service is reached: the last answered address that saw us at our
    // own address (active mode), else the last answered one (passive mode). Through a
    // proxy always passive. nullopt: "Can not find any valid file server address."
    struct FileServer {
        QString host;
        bool passive = false;
    };
    static std::optional<FileServer> chooseFileServer(const std::vector<TServerIP>& servers, bool viaProxy);
};

} // namespace oskel::client
