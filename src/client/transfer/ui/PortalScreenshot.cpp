/*
 * Asks the desktop portal's Screenshot method over D-Bus for a capture without a dialog and turns
 * its asynchronous Response signal into one captured or failed signal. request subscribes to the
 * request object path it predicts, then calls the portal; the call's reply may move that
 * subscription to another path. Response loads the image from the file the portal names, and
 * finish uses pending_ so each request answers at most once.
 */
#include "client/transfer/ui/PortalScreenshot.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QUuid>

namespace oskel::client::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
} // namespace

PortalScreenshot::PortalScreenshot(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

QString PortalScreenshot::requestPath(const QString& uniqueName, const QString& token)
{
    // The path comes from the connection's unique name: ":1.42" becomes "1_42", giving
    // /org/freedesktop/portal/desktop/request/1_42/ followed by the token.
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalScreenshot::request()
{
    // While a request is in flight, further calls do nothing.
    if (pending_)
        return;
    // Without a bus, failed is emitted at once and pending_ stays false, so a later call can try
    // again.
    if (!bus_.isConnected()) {
        emit failed(QStringLiteral("no session bus"));
        return;
    }
    pending_ = true;
    // The answer comes as a signal on the request's object; listen before asking, so a
    // quick portal cannot answer unheard.
    const QString token = QStringLiteral("oskel") + QUuid::createUuid().toString(QUuid::Id128);
    // A fresh random token gives each request its own path.
    path_ = requestPath(bus_.baseService(), token);
    bus_.connect(kService, path_, kRequest, QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), false);
    options.insert(QStringLiteral("modal"), true);
    // The empty string is the parent window argument of the Screenshot call.
    call << QString() << options;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        // A failed call ends the request through finish; a successful one only carries the
        // request's object path.
        if (reply.isError()) {
            finish({}, reply.error().message());
            return;
        }
        // An older portal picks the path itself.
        const QString path = reply.value().path();
        // pending_ is checked because the Response may already have arrived and finished the
        // request before this reply.
        if (pending_ && path != path_) {
            bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                            SLOT(Response(uint, QVariantMap)));
            path_ = path;
            bus_.connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                         SLOT(Response(uint, QVariantMap)));
        }
    });
}

void PortalScreenshot::Response(uint response, const QVariantMap& results)
{
    if (!pending_)
        return;
    // 1 is a cancel, any other nonzero code a refusal; both end the request with a null picture.
    if (response != 0) {
        finish({}, response == 1 ? QStringLiteral("cancelled") : QStringLiteral("the portal refused"));
        return;
    }
    // Only a local file URI is read; a missing or remote one fails without loading anything.
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        finish({}, QStringLiteral("no picture from the portal"));
        return;
    }
    const QString file = uri.toLocalFile();
    QImage picture(file);
    finish(picture, picture.isNull() ? QStringLiteral("unreadable picture from the portal") : QString());
}

void PortalScreenshot::finish(const QImage& picture, const QString& reason)
{
    if (!pending_)
        return;
    // Cleared before the signals are emitted, so a slot that calls request() again starts a new
    // request.
    pending_ = false;
    bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
    // A null picture always means failure, so an unreadable file after a successful Response emits
    // failed with the reason given.
    if (picture.isNull())
        emit failed(reason);
    else
        emit captured(picture);
}

} // namespace oskel::client::ui
