#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QVariantMap>

namespace oskel::client::ui {

// A picture of the whole desktop from the desktop portal
// (org.freedesktop.portal.Screenshot over D-Bus), for desktops where a program cannot
// read the screen itself (Wayland). Asynchronous: request() answers once with captured()
// or failed().
class PortalScreenshot : public QObject {
    Q_OBJECT
public:
    explicit PortalScreenshot(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void request();
    // The object path the portal gives the request made with `token` on this connection.
    static QString requestPath(const QString& uniqueName, const QString& token);

signals:
    void captured(const QImage& picture);
    void failed(const QString& reason);

private slots:
    // org.freedesktop.portal.Request.Response: 0 success, 1 cancelled, 2 other.
    void Response(uint response, const QVariantMap& results);

private:
    void finish(const QImage& picture, const QString& reason);

    QDBusConnection bus_;
    QString path_;
    bool pending_ = false;
};

} // namespace oskel::client::ui
