#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "client/session/UserNotices.h"

namespace oskel::client::ui {

// Shows the core's notices as desktop notifications (org.freedesktop.Notifications on
// the session bus) where a notification service runs, else as the tray icon's message.
// A click on a notification is reported with what the notice is about.
class DesktopNotices : public QObject {
    Q_OBJECT
public:
    DesktopNotices(QSystemTrayIcon* tray, QDBusConnection bus, QObject* parent = nullptr);

    void show(const QString& title, const QString& text, UserNotices::NoticeIcon icon, int seconds,
              const NoticeSubject& subject = {});
    bool serviceRunning() const;
    // Notices shown as the tray's message so far.
    int trayMessages() const { return trayMessages_; }

signals:
    void clicked(const oskel::client::NoticeSubject& subject);

private slots:
    void onActionInvoked(uint id, const QString& key);

private:
    QPointer<QSystemTrayIcon> tray_;
    QDBusConnection bus_;
    QHash<uint, NoticeSubject> shown_; // notification id -> what it is about
    NoticeSubject lastTraySubject_;
    int trayMessages_ = 0;
};

} // namespace oskel::client::ui
