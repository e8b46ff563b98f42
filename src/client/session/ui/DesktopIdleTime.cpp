/*
 * At construction, chooses how idle time is read: the X11 screen-saver extension when an X display
 * offers it, else the freedesktop ScreenSaver service on the session bus, else nothing.
 * idleSeconds then asks that source each time it is called and answers 0 when there is no source
 * or a query fails.
 */
#include "client/session/ui/DesktopIdleTime.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace oskel::client::ui {

namespace {
Display* x11Display()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
} // namespace

DesktopIdleTime::DesktopIdleTime()
{
    if (Display* d = x11Display()) {
        int event = 0, error = 0;
        if (XScreenSaverQueryExtension(d, &event, &error)) {
            source_ = Source::X11;
            return;
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kScreenSaver).value())
        source_ = Source::DBus;
}

std::int64_t DesktopIdleTime::idleSeconds() const
{
    switch (source_) {
    case Source::X11: {
        Display* d = x11Display();
        if (!d)
            return 0;
        // The info block is allocated by Xlib and released with XFree on every path after this
        // point.
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info)
            return 0;
        std::int64_t seconds = 0;
        if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info))
            seconds = static_cast<std::int64_t>(info->idle / 1000);
        XFree(info);
        return seconds;
    }
    case Source::DBus: {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                           kScreenSaver, QStringLiteral("GetSessionIdleTime"));
        // Blocks for at most 500 ms; a timeout comes back as an error reply and yields 0.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        // The service reports milliseconds, truncated to whole seconds like the X11 value.
        return static_cast<std::int64_t>(reply.arguments().constFirst().toULongLong() / 1000);
    }
    case Source::Never:
        break;
    }
    return 0;
}

} // namespace oskel::client::ui
