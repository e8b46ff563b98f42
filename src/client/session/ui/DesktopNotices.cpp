/*
 * Shows notices through the desktop's notification service on D-Bus when that service is
 * registered, and otherwise as the tray icon's message. The service is also left for the tray when
 * the asynchronous Notify call comes back with an error. The id that Notify returns is stored with
 * the notice's subject, so an ActionInvoked signal can be turned into clicked(subject). Tray
 * messages keep only the latest subject, because messageClicked carries no id. The constructor
 * wires both click sources once, so clicks reach the same signal whichever path showed the notice.
 */
#include "client/session/ui/DesktopNotices.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace oskel::client::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

DesktopNotices::DesktopNotices(QSystemTrayIcon* tray, QDBusConnection bus, QObject* parent)
    : QObject(parent), tray_(tray), bus_(std::move(bus))
{
    // The empty service name subscribes to ActionInvoked from whatever bus name sends it. The
    // subscription is skipped when the bus is not connected, and then only tray clicks are
    // reported.
    if (bus_.isConnected())
        bus_.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString)));
    if (tray_)
        connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] { emit clicked(lastTraySubject_); });
}

bool DesktopNotices::serviceRunning() const
{
    // isServiceRegistered is a blocking query to the bus daemon, so each show() pays one round
    // trip before it decides between D-Bus and the tray.
    return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(kService).value();
}

void DesktopNotices::show(const QString& title, const QString& text, UserNotices::NoticeIcon icon, int seconds,
                          const NoticeSubject& subject)
{
    // An empty title is replaced by the application name, because the notification summary is its
    // visible heading.
    const QString summary = title.isEmpty() ? QStringLiteral("Oskel Client") : title;
    if (serviceRunning()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        // Notify arguments in order: application name, replaced id 0 (a new notice), icon name,
        // summary, body, actions as key/label pairs ("default" labelled "Show"), hints, and expiry
        // in milliseconds. For example, seconds 5 sends 5000.
        call << QStringLiteral("Oskel Client") << uint(0)
             << (icon == UserNotices::NoticeIcon::Warning ? QStringLiteral("dialog-warning")
                                                      : QStringLiteral("dialog-information"))
             << summary << text << QStringList{QStringLiteral("default"), QStringLiteral("Show")} << QVariantMap()
             << seconds * 1000;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        // The lambda captures copies of every argument because show() has already returned when
        // the reply arrives, and the tray fallback needs them.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, text, icon, seconds, subject] {
            // deleteLater rather than delete, because the watcher is still emitting finished when
            // this runs.
            watcher->deleteLater();
            QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError()) {
                // The service went away: the tray shows it instead.
                ++trayMessages_;
                lastTraySubject_ = subject;
                if (tray_)
                    tray_->showMessage(title.isEmpty() ? QStringLiteral("Oskel Client") : title, text,
                                       icon == UserNotices::NoticeIcon::Warning ? QSystemTrayIcon::Warning
                                                                            : QSystemTrayIcon::Information,
                                       seconds * 1000);
                return;
            }
            // The notification id keys the subject, so onActionInvoked can map a click back to
            // what the notice was about.
            shown_.insert(reply.value(), subject);
            // Each insert beyond 200 entries removes one entry, which keeps the table at most 200
            // entries long.
            if (shown_.size() > 200) // ids of old notices are of no more use
                shown_.erase(shown_.begin());
        });
        return;
    }
    if (!tray_)
        return;
    ++trayMessages_;
    lastTraySubject_ = subject;
    tray_->showMessage(summary, text,
                       icon == UserNotices::NoticeIcon::Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                       seconds * 1000);
}

void DesktopNotices::onActionInvoked(uint id, const QString& key)
{
    Q_UNUSED(key);
    // Any action key counts as a click. Ids not in shown_, such as another application's
    // notifications or entries already dropped, are ignored.
    auto it = shown_.find(id);
    if (it != shown_.end())
        emit clicked(it.value());
}

} // namespace oskel::client::ui
