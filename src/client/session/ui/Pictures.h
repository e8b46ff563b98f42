#pragma once

#include <QIcon>
#include <QList>
#include <QString>

namespace oskel::client::ui {

// The client's own pictures, drawn as vectors so they are sharp at every scale: the 20 by
// 20 image list of the trees (by Presence::treeIcon index), the tray icons (by
// Presence::trayIcon index), the 32 by 32 own pictures and the application icon.
class Pictures {
public:
    static const QList<QIcon>& treeIcons();
    static QIcon trayIcon(int index);
    // The two frames of the tray's blinking for unread messages.
    static QIcon messageFrame(int frame);
    static QIcon ownPicture(const QString& status, bool woman);
    static QIcon statusIcon(const QString& status, bool woman);
    static QIcon appIcon();
};

} // namespace oskel::client::ui
