// OskelClient: the client's core, its windows and the parts built on them.

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QMessageBox>

#include "client/conversation/ConversationCore.h"
#include "client/session/SessionTexts.h"
#include "client/session/TdmMain.h"
#include "client/session/ui/DesktopIdleTime.h"
#include "client/session/ui/DesktopNotices.h"
#include "client/session/ui/KeychainPasswordStore.h"
#include "client/session/ui/Pictures.h"
#include "client/session/ui/SoundPlayer.h"
#include "client/session/ui/TfrmMain.h"
#include "client/transfer/TransferCore.h"
#include "client/transfer/ui/TransferWindows.h"

using namespace oskel::client;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OskelClient"));
    QApplication::setOrganizationName(QStringLiteral("Oskel"));
    QApplication::setWindowIcon(ui::Pictures::appIcon());
    QApplication::setQuitOnLastWindowClosed(false); // the client lives on in the tray

    TdmMain core;
    ui::DesktopIdleTime idle;
    core.setIdleTimeSource(&idle);
    if (!core.DataModuleCreate()) {
        QMessageBox::critical(nullptr, QStringLiteral("Error"), SessionTexts::text(QStringLiteral("s_reinstall")));
        return 1;
    }
    ui::KeychainPasswordStore passwords(core.settings(), QStringLiteral("OskelClient"));
    core.setPasswordStore(&passwords);
    ConversationCore conversations(core);
    TransferCore transfers(core);
    ui::TransferWindows transferWindows(core, transfers);

    ui::TfrmMain window(core);
    transferWindows.attach(window);
    // The sign-in command (by hand, at sign-out) ends every conversation too.
    QObject::connect(&window, &ui::TfrmMain::signInCommandStarted, &conversations, &ConversationCore::closeAll);
    ui::DesktopNotices notices(window.trayIcon(), QDBusConnection::sessionBus());
    QObject::connect(&core, &TdmMain::notice, &notices, &ui::DesktopNotices::show);
    // A click on a sign-in notice shows that user in the tree.
    QObject::connect(&notices, &ui::DesktopNotices::clicked, &window, [&window](const QString& text) {
        const QString suffix = SessionTexts::text(QStringLiteral("s_signin"));
        if (text.endsWith(suffix))
            window.selectUser(text.chopped(suffix.size()));
    });
    ui::SoundPlayer sounds(core, QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("sound")));
    QObject::connect(&window, &ui::TfrmMain::exitRequested, &app, &QApplication::quit);

    window.show();
    window.start();
    const int result = app.exec();
    core.setPasswordStore(nullptr);
    return result;
}
