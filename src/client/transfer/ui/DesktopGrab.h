#pragma once

#include <functional>

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QRect>

namespace oskel::client::ui {

// The whole desktop as a picture: read from the screens where the display allows it
// (X11), else through the desktop portal. Answers once, with a null picture when neither
// gives one.
class DesktopGrab : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage& picture, const QRect& geometry)>;
    // `screens` reads the screens (grabScreens unless a test gives another).
    explicit DesktopGrab(QDBusConnection bus = QDBusConnection::sessionBus(), std::function<QImage()> screens = {},
                         QObject* parent = nullptr);

    void grab(Done done);
    // All screens together (the virtual desktop) through QScreen::grabWindow; null where
    // the display gives nothing.
    static QImage grabScreens();
    static QRect desktopGeometry();

private:
    QDBusConnection bus_;
    std::function<QImage()> screens_;
};

} // namespace oskel::client::ui
