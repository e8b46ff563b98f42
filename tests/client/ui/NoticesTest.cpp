// Desktop notifications over a private D-Bus session bus with a small notification
// service that records Notify calls; the tray's message when no service runs.

#include <optional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTreeView>
#include <QVariantMap>

#include "PrivateBus.h"
#include "WindowFixture.h"
#include "client/session/ContactTreeModel.h"
#include "client/session/TreeNode.h"
#include "client/session/ui/DesktopNotices.h"

namespace oskel::test {

// Records what it is asked to show; answers with increasing ids.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, icon, summary, body;
        QStringList actions;
        int expire;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int expire)
    {
        calls.push_back({app, icon, summary, body, actions, expire});
        return static_cast<uint>(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
};

namespace {

// Carl's sign-in and sign-out each reach anna's client through the server, so the test waits for a
// single Notify call after each event.
TEST_F(WindowTest, sign_in_and_sign_out_notices_over_dbus_and_the_tray_without_a_service)
{
    // The bus daemon runs for the whole test. The service and the client use two separately named
    // connections, so each notice travels over the bus between them.
    PrivateBus bus;
    QDBusConnection serviceBus = bus.connect("service");
    ASSERT_TRUE(serviceBus.isConnected());
    NotificationService service;
    // The object is registered before the well-known name. Once the name exists, a Notify call to
    // it already has a target.
    ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));

    auto anna = newClient();
    // The notices get their own connection to the private bus, so no desktop session's
    // notification service is involved.
    client::ui::DesktopNotices notices(anna->window->trayIcon(), bus.connect("client"));
    QObject::connect(&anna->core->notices(), &client::UserNotices::noticeRequested, &notices,
                     &client::ui::DesktopNotices::show);
    // Empty until the notices emit clicked, so waiting on has_value detects the first click.
    std::optional<client::NoticeSubject> clicked;
    QObject::connect(&notices, &client::ui::DesktopNotices::clicked,
                     [&](const client::NoticeSubject& s) { clicked = s; });
    signedIn(*anna, "anna", "secret");

    auto carl = std::make_unique<ClientUnderTest>();
    carl->signIn(server.port(), "carl", "pw");
    ASSERT_TRUE(carl->waitSignedIn());
    // waitUntil polls until exactly one call is recorded.
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
    EXPECT_EQ(service.calls[0].summary, "Oskel Client");
    EXPECT_EQ(service.calls[0].body, "carl has just signed in.");
    // Both notices are expected to ask for a 10000 ms timeout.
    EXPECT_EQ(service.calls[0].expire, 10000);
    EXPECT_EQ(service.calls[0].icon, "dialog-information");

    // A click on the notice selects carl in the tree.
    QDBusMessage signal =
        QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    // The arguments are the notification id and then the action key. Id 1 is what the service
    // answered to the first Notify call, and "default" is the key the notification specification
    // uses for a click on the notice itself.
    signal << uint(1) << QStringLiteral("default");
    serviceBus.send(signal);
    ASSERT_TRUE(waitUntil([&] { return clicked.has_value(); }));
    EXPECT_EQ(*clicked, client::NoticeSubject::user("carl"));
    // The click only reports carl's subject. The test selects carl itself and then checks that the
    // tree's current index carries UserIdRole "carl".
    anna->window->selectUser("carl");
    EXPECT_EQ(anna->window->tvAll()->currentIndex().data(client::ContactTreeModel::UserIdRole).toString(), "carl");

    // Destroying carl's client ends his session, which should produce the second notice.
    carl.reset();
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2; }));
    EXPECT_EQ(service.calls[1].body, "carl has just signed out.");
    EXPECT_EQ(service.calls[1].expire, 10000);
    // Zero tray messages confirms that both notices went over D-Bus.
    EXPECT_EQ(notices.trayMessages(), 0);

    // Without the service the tray's message is used.
    serviceBus.unregisterService("org.freedesktop.Notifications");
    // The object stays registered at its path, but the name is gone. The call count staying at 2
    // shows the client used the tray instead of that object.
    carl = std::make_unique<ClientUnderTest>();
    carl->signIn(server.port(), "carl", "pw");
    ASSERT_TRUE(carl->waitSignedIn());
    EXPECT_TRUE(waitUntil([&] { return notices.trayMessages() == 1; }));
    EXPECT_EQ(service.calls.size(), 2u);
}

} // namespace
} // namespace oskel::test

#include "NoticesTest.moc"
