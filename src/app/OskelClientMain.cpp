// OskelClient: the client's core, its windows and the parts built on them.

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QMessageBox>

#include "client/conversation/ConversationCore.h"
#include "client/conversation/ui/ConversationWindows.h"
#include "client/media/CallCore.h"
#include "client/media/StandInChannel.h"
#include "client/media/ui/CallWindows.h"
#include "client/session/SessionTexts.h"
#include "client/session/TdmMain.h"
#include "client/session/ui/DesktopIdleTime.h"
#include "client/session/ui/DesktopNotices.h"
#include "client/session/ui/KeychainPasswordStore.h"
#include "client/session/ui/Pictures.h"
#include "client/session/ui/SoundPlayer.h"
#include "client/session/ui/TfrmMain.h"
#include "client/transfer/TransferCore.h"
#include "client/transfer/TransferTraces.h"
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
    // The idle source is handed to the core before DataModuleCreate runs.
    core.setIdleTimeSource(&idle);
    // If the core cannot be set up, the client shows the reinstall text in a critical box and
    // exits with status 1 before any window exists.
    if (!core.DataModuleCreate()) {
        QMessageBox::critical(nullptr, QStringLiteral("Error"), SessionTexts::text(QStringLiteral("s_reinstall")));
        return 1;
    }
    // The store lives on main's stack after `core`, so it is destroyed first. That is why the
    // core's pointer to it is cleared after exec returns.
    ui::KeychainPasswordStore passwords(core.settings(), QStringLiteral("OskelClient"));
    core.setPasswordStore(&passwords);
    ConversationCore conversations(core.services());
    TransferCore transfers(core.services());
    ui::TransferWindows transferWindows(transfers);

    ui::TfrmMain window(core);
    transferWindows.attach(window);
    ui::DesktopNotices notices(window.trayIcon(), QDBusConnection::sessionBus());
    // Notices that the core requests appear as desktop notices tied to the main window's tray
    // icon.
    QObject::connect(&core.notices(), &UserNotices::noticeRequested, &notices, &ui::DesktopNotices::show);
    ui::ConversationWindows chats(core, conversations);
    TransferTraces traces(transfers, conversations.registry());
    chats.attach(window);
    // Calls: until they carry sound and pictures, a stand-in channel keeps the path busy.
    CallCore calls(core.services(), core.rendezvous(), conversations);
    // Each call gets a fresh StandInChannel writing to the call's MediaOut.
    calls.setChannelFactory([](MediaOut& out) { return std::make_unique<StandInChannel>(out); });
    ui::CallWindows callWindows(calls, chats);
    callWindows.attach(window);
    // The conversation window's file tools send to its members.
    chats.addWindowHook([&transferWindows](ui::TfrmChat& w) {
        // Members are read each time a tool fires, so a file goes to whoever is in the
        // conversation then. A window without a conversation sends to an empty list.
        const auto members = [&w] { return w.conversation() ? w.conversation()->Members : QStringList(); };
        w.setTool(ui::TfrmChat::Tool::SendFile, [&transferWindows, members] { transferWindows.sendFiles(members()); });
        w.setTool(ui::TfrmChat::Tool::Screenshot,
                  [&transferWindows, members] { transferWindows.sendScreenShot(members()); });
        w.setFileDropHandler(
            [&transferWindows, members](const QStringList& files) { transferWindows.sendFiles(members(), files); });
        w.setImagePasteHandler(
            [&transferWindows, members](const QImage& image) { transferWindows.sendImage(members(), image); });
    });
    // A click on a sign-in notice shows that user in the tree; on a message notice, its
    // conversation.
    QObject::connect(&notices, &ui::DesktopNotices::clicked, &window, [&window, &chats](const NoticeSubject& s) {
        if (s.kind == NoticeSubject::Kind::User)
            window.selectUser(s.id);
        else if (s.kind == NoticeSubject::Kind::Conversation)
            chats.noticeClicked(s.id.toULongLong());
    });
    ui::SoundPlayer sounds(core.notices(), core.userSettings(),
                           QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("sound")));
    // Closing the last window does not quit, so this signal is the only path out of exec.
    QObject::connect(&window, &ui::TfrmMain::exitRequested, &app, &QApplication::quit);

    window.show();
    window.start();
    const int result = app.exec();
    // The core's pointer is cleared here, while `passwords` is still alive.
    core.setPasswordStore(nullptr);
    return result;
}
