/*
 * Captures the whole desktop, first by reading the screens and, only when that gives a null image,
 * through the desktop portal. The screen reader can be replaced through the constructor. grab
 * calls `done` once: with the picture and the virtual desktop's geometry, or with a null picture
 * and an empty rectangle when the portal fails.
 */
#include "client/transfer/ui/DesktopGrab.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "client/transfer/ui/PortalScreenshot.h"

namespace oskel::client::ui {

DesktopGrab::DesktopGrab(QDBusConnection bus, std::function<QImage()> screens, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), screens_(screens ? std::move(screens) : &DesktopGrab::grabScreens)
{
}

QRect DesktopGrab::desktopGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect();
}

QImage DesktopGrab::grabScreens()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // Window 0 is the root window: with the virtual desktop's rectangle, every screen.
    const QRect all = screen->virtualGeometry();
    const QPixmap pixmap = screen->grabWindow(0, all.x(), all.y(), all.width(), all.height());
    // A null or zero-sized pixmap means the display gave nothing, which sends grab on to the
    // portal.
    if (pixmap.isNull() || pixmap.width() <= 0 || pixmap.height() <= 0)
        return {};
    return pixmap.toImage();
}

void DesktopGrab::grab(Done done)
{
    const QImage picture = screens_();
    if (!picture.isNull()) {
        done(picture, desktopGeometry());
        return;
    }
    // Each fallback makes its own portal request, deleted later by whichever of its two signals
    // ends it.
    auto* portal = new PortalScreenshot(bus_, this);
    connect(portal, &PortalScreenshot::captured, this, [portal, done](const QImage& p) {
        portal->deleteLater();
        done(p, desktopGeometry());
    });
    connect(portal, &PortalScreenshot::failed, this, [portal, done](const QString&) {
        portal->deleteLater();
        done({}, {});
    });
    portal->request();
}

} // namespace oskel::client::ui
