#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "client/session/TdmMain.h"

namespace oskel::client::ui {

// Shows the core's notices as desktop notifications (org.freedesktop.Notifications on
// the session bus) where a notification service runs, else as the tray icon's message.
// A click on a notification is reported with its text.
class DesktopNotices : public QObject {
    Q_OBJECT
public:
    DesktopNotices(QSystemTrayIcon* tray, QDBusConnection bus, QObject* parent = nullptr);

    void show(const QString& title, const QString& text, TdmMain::NoticeIcon icon, int seconds);
    bool serviceRunning() const;
    // Notices shown as the tray's message so far.
    int trayMessages() const { return trayMessages_; }

signals:
    void clicked(const QString& text);

private slots:
    void onActionInvoked(uint id, const QString& key);

private:
    QPointer<QSystemTrayIcon> tray_;
    QDBusConnection bus_;
    QHash<uint, QString> shown_; // notification id -> text
    QString lastTrayText_;
    int trayMessages_ = 0;
};

} // namespace oskel::client::ui
