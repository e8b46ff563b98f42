#pragma once

// A D-Bus session bus of a test's own, in a temporary folder.

#include <filesystem>

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

#include "ClientHarness.h"

namespace oskel::test {

// A session bus of our own in a temporary folder.
class PrivateBus {
public:
    PrivateBus()
    {
        address_ = QString::fromStdString("unix:path=" + (dir_.path() / "bus").string());
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--address=") + address_});
        daemon_.waitForStarted();
        waitUntil([&] { return std::filesystem::exists(dir_.path() / "bus"); });
    }
    ~PrivateBus()
    {
        for (const QString& n : names_)
            QDBusConnection::disconnectFromBus(n);
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }
    QDBusConnection connect(const QString& name)
    {
        names_.append(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    TempDir dir_;
    QString address_;
    QProcess daemon_;
    QStringList names_;
};

} // namespace oskel::test
