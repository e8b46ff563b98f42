// Writes PNGs of the client's windows against a headless OskelServer with a small sample
// organisation, for docs/screenshots/. Run by scripts/client-screenshots.sh under Xvfb
// with a window manager and a tray host.
//   client_screenshots OUTPUT_FOLDER

#include <iostream>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/conversation/ConversationCore.h"
#include "client/conversation/ui/ConversationWindows.h"
#include "client/conversation/ui/MessageView.h"
#include "client/conversation/ui/SendBox.h"
#include "client/session/ContactTrees.h"
#include "client/session/SettingsStore.h"
#include "client/session/ui/Pictures.h"
#include "client/session/ui/TfrmMain.h"
#include "client/session/ui/TfrmSetting.h"
#include "client/session/ui/TfrmUser.h"

using namespace oskel;
using namespace oskel::test;

namespace {
// One sample user of the organisation the server is filled with. The id is also the login name,
// and every user is created with the password "pw" in main.
struct Person {
    const char* id;
    const char* first;
    const char* last;
    const char* dept;
    const char* status; // nullptr: stays offline
};
// Nine people spread over the four departments that main creates first. Anyone with a status gets
// a signed-in client of their own, except jberg, whom the main window signs in as.
constexpr Person kPeople[] = {
    {"mlinde", "Maria", "Linde", "Management", "Online"},  {"tokafor", "Tobi", "Okafor", "Management", nullptr},
    {"schen", "Sofia", "Chen", "Sales", "Away"},           {"jberg", "Jonas", "Berg", "Sales", "Online"},
    {"anovak", "Ana", "Novak", "Engineering", "Busy"},     {"pmoreau", "Pierre", "Moreau", "Engineering", nullptr},
    {"lsingh", "Leena", "Singh", "Engineering", "Online"}, {"rkowalski", "Robert", "Kowalski", "Support", "N/A"},
    {"emiller", "Emma", "Miller", "Support", nullptr},
};

// Output folder taken from argv[1]. main sets it once, before the first shot; shot and the direct
// saves below build their file names from it.
QString out;
// Takes one screenshot. It waits 250 ms so pending layout and paint events settle, then grabs the
// widget into "<out>/<name>.png". On success it prints the path to stdout; on failure it writes an
// error to stderr and the run carries on.
void shot(QWidget* w, const char* name)
{
    QTest::qWait(250);
    const QString file = out + "/" + name + ".png";
    if (!w->grab().save(file))
        std::cerr << "cannot write " << file.toStdString() << "\n";
    else
        std::cout << file.toStdString() << "\n";
}
// Returns the first visible top-level widget of type W, or nullptr if there is none. It is used
// for dialogs that a triggered action opens, because the action hands back no pointer to them.
template <class W> W* top()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible())
            return x;
    return nullptr;
}
// Conversations of jberg: a one-to-one window with colours, emoticons and a link, a
// group window, the emoticon picker and the history window.
void conversationShots(ClientUnderTest&, client::ui::ConversationWindows& chats,
                       std::vector<std::unique_ptr<ClientUnderTest>>& others)
{
    // The peer is the client signed in as mlinde. If no such client is in others, no conversation
    // shots are taken.
    ClientUnderTest* peer = nullptr;
    for (auto& c : others)
        if ((*c)->state().LoginID == "mlinde")
            peer = c.get();
    if (!peer)
        return;
    // Maria's side opens a one-to-one conversation with jberg and sends in a navy, italic,
    // 10-point serif font. jberg's window then opens by itself, showing her font, an emoticon code
    // and a link.
    client::Conversation* pc = peer->conversations().openConversation();
    pc->PeerID = "jberg";
    pc->SetMembers("jberg");
    client::MessageFont navy;
    navy.name = "DejaVu Serif";
    navy.size = 10;
    navy.colour = QColor(0, 0, 128);
    navy.italic = true;
    pc->SendMessage("Good morning /p01 the release notes are at www.example.org/notes", navy);
    // waitUntil also returns when it times out, so the list is checked again before front() is
    // used.
    waitUntil([&] { return !chats.windows().empty(); });
    if (chats.windows().empty())
        return;
    client::ui::TfrmChat* w = chats.windows().front();
    w->bringToFront();
    w->resize(620, 420);
    QTest::qWait(400);
    // The format bar is set as a user would set it: maroon, 10 points, bold. The text and
    // emoticons inserted next are sent in that font by SendMessage.
    w->colourList()->setCurrentIndex(w->colourList()->findText("Maroon"));
    w->sizeList()->setCurrentIndex(w->sizeList()->findText("10"));
    QTest::mouseClick(w->boldButton(), Qt::LeftButton);
    w->sendBox()->insertPlainText("Thanks! ");
    w->sendBox()->insertEmoticon(6);
    w->sendBox()->insertPlainText(" I will read them before lunch ");
    w->sendBox()->insertEmoticon(47);
    w->SendMessage();
    // A second message from Maria. The wait below holds the shot until it shows in jberg's receive
    // view, so the picture has both sides of the exchange.
    pc->SendMessage("See you at 12 /p27 /p41", navy);
    waitUntil([&] { return w->receiveView()->document()->toPlainText().contains("See you"); });
    // This text is left unsent on purpose, so the screenshot also shows a message being composed.
    w->sendBox()->insertPlainText("Great, mail me at jberg@example.org ");
    w->sendBox()->insertEmoticon(18);
    shot(w, "client-chat");

    // The picker is opened through its own button. The 800 ms wait lets the popup appear and take
    // its place below the button before the geometries are read.
    QTest::mouseClick(w->findChild<QAbstractButton*>("btnFace"), Qt::LeftButton);
    QTest::qWait(800);
    if (client::ui::TfrmFace* face = w->facePicker()) {
        // The window and its picker as they stand on the screen.
        const QRect area = w->geometry().united(face->geometry());
        // The picture covers the union of both geometries. Example: a window at (100,100) of
        // 620x420 and a picker at (150,520) of 300x200 give an area from (100,100) to (719,719).
        // Each grab is drawn at its offset from the area's top-left corner, and white fills the
        // rest.
        QPixmap picture(area.size());
        picture.fill(Qt::white);
        QPainter p(&picture);
        p.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
        p.drawPixmap(face->geometry().topLeft() - area.topLeft(), face->grab());
        p.end();
        const QString file = out + "/client-emoticons.png";
        if (picture.save(file))
            std::cout << file.toStdString() << "\n";
        face->close();
    }

    // A three-member group window that jberg opens himself. The emoticon inserted after the text
    // goes out with it.
    client::ui::TfrmChat* g = chats.openWith({"mlinde", "lsingh", "anovak"});
    g->resize(620, 420);
    g->sendBox()->insertPlainText("Stand-up moved to 9:30 tomorrow ");
    g->sendBox()->insertEmoticon(12);
    g->SendMessage();
    QTest::qWait(400);
    shot(g, "client-group-chat");

    // An empty name opens the history for all users. Selecting row 0 fills the message pane before
    // the shot.
    client::ui::TfrmHisMsg* h = chats.openHistory(QString());
    QTest::qWait(300);
    h->grid()->setCurrentIndex(h->grid()->model()->index(0, 0));
    shot(h, "client-history");
    h->close();
    g->close();
}
} // namespace

// Defined further down, after main. It must run last, because it closes with the capture window
// drawn over the whole desktop.
void transferShots(ClientUnderTest& me, client::ui::TfrmMain& window,
                   std::vector<std::unique_ptr<ClientUnderTest>>& others);

// Defined further down. It needs the conversation windows that main creates, because the call
// pages live inside a conversation window.
void callShots(ClientUnderTest& me, client::ui::TfrmMain& window, client::ui::ConversationWindows& chats,
               std::vector<std::unique_ptr<ClientUnderTest>>& others);

// Builds the organisation on a headless server and signs in the other clients. It then drives
// jberg's main window through sign-in, its sort modes, dialogs, conversations, calls, the tray
// menu and transfers, writing each shot in that order.
int main(int argc, char** argv)
{
    // Test mode points QStandardPaths at test locations, so the run's settings and data stay out
    // of the real user's folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setWindowIcon(client::ui::Pictures::appIcon());
    // With no output folder the program exits with code 2 before any server is started.
    if (argc < 2) {
        std::cerr << "usage: client_screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    out = QString::fromLocal8Bit(argv[1]);

    ServerProcess server;
    // Departments are added first because each user is added into one. Both are added before
    // start(); "pw\n" is the password text, matching the "pw" used at sign-in.
    for (const char* d : {"Management", "Sales", "Engineering", "Support"})
        server.cli({"dept", "add", d});
    for (const Person& p : kPeople)
        server.cli({"user", "add", p.id, "--first", p.first, "--last", p.last, "--dept", p.dept}, "pw\n");
    server.appendConfig("LimitFileTrans=0\n"); // a file large enough to be shown arriving
    server.start();

    std::vector<std::unique_ptr<ClientUnderTest>> others;
    // Every person with a status, except jberg, gets a client that signs in and picks that status.
    // These clients stay in others for the whole run: the conversation and call shots look up
    // mlinde in it, and transferShots uses others.front().
    for (const Person& p : kPeople) {
        if (!p.status || std::string(p.id) == "jberg")
            continue;
        auto c = std::make_unique<ClientUnderTest>();
        c->signIn(server.port(), p.id, "pw");
        c->waitSignedIn();
        (*c)->ownPresence().chooseStatus(p.status);
        others.push_back(std::move(c));
    }

    // jberg's client, still signed out, so the first shot shows the window before sign-in.
    ClientUnderTest me;
    client::ui::TfrmMain window(me.core());
    window.show();
    shot(&window, "client-signed-out");

    // Opens the sign-in dialog through the user path and expands advanced setup so the server and
    // port fields can be filled. The dialog is shot filled in, and only then is sign-in clicked.
    window.btnLoginClick(client::ui::TfrmMain::Origin::User);
    auto* dlg = window.signInDialog();
    QTest::mouseClick(dlg->findChild<QAbstractButton*>("btnAdvSetup"), Qt::LeftButton);
    auto set = [dlg](const char* name, const QString& t) { dlg->findChild<QLineEdit*>(name)->setText(t); };
    set("edtUserID", "jberg");
    set("edtPassWd", "pw");
    set("edtServer", "127.0.0.1");
    set("edtPort", QString::number(server.port()));
    shot(dlg, "client-sign-in-dialog");
    QTest::mouseClick(dlg->findChild<QAbstractButton*>("btnLog"), Qt::LeftButton);
    me.waitSignedIn();
    // Two contacts are added so the contacts page is not empty in its shot.
    me->trees().addContacts({"mlinde", "lsingh"});

    // Each sort action is triggered and the window shot after it. The window is then left on tab 1
    // with department grouping for the shots that follow.
    window.action("nSortGroup")->trigger();
    shot(&window, "client-departments");
    window.action("nSortOnline")->trigger();
    shot(&window, "client-online-offline");
    window.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    shot(&window, "client-contacts");
    window.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
    window.action("nSortGroup")->trigger();

    // Stores a folder under the client's own folder as the signed-in user's "RevDic" setting,
    // before the options dialog is opened.
    me->settings().SetSetting(me->state().LoginID, "RevDic",
                              QString::fromStdString((me.folder() / "Incoming Files").string()));
    // The action opens the dialog without returning it, so top() finds it. reject() closes it
    // without accepting the dialog.
    window.action("nMSetting")->trigger();
    QTest::qWait(200);
    if (auto* s = top<client::ui::TfrmSetting>()) {
        shot(s, "client-options");
        s->reject();
    }
    window.action("nDetail")->trigger();
    QTest::qWait(200);
    if (auto* u = top<client::ui::TfrmUser>()) {
        shot(u, "client-details");
        u->reject();
    }
    // The conversation windows are made after sign-in and attached to the main window. They must
    // exist before Maria's message arrives in conversationShots.
    client::ui::ConversationWindows chats(me.core(), me.conversations());
    chats.attach(window);
    conversationShots(me, chats, others);
    callShots(me, window, chats, others);
    // The tray menu is popped up at the window's top-right corner for its shot, then hidden again.
    window.trayMenu()->popup(window.geometry().topRight());
    shot(window.trayMenu(), "client-tray-menu");
    window.trayMenu()->hide();
    // Prints whether a system tray was available, to help judge the tray-related pictures of this
    // run.
    std::cout << "tray available: " << QSystemTrayIcon::isSystemTrayAvailable() << "\n";
    transferShots(me, window, others);
    return 0;
}

// The transfer windows: the send page, the receive page while a file arrives, and the
// screen capture with a rectangle being drawn over the real desktop.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

#include "client/session/UdpEndpoint.h"
#include "client/transfer/Transfer.h"
#include "client/transfer/TransferCore.h"
#include "client/transfer/ui/DesktopGrab.h"
#include "client/transfer/ui/TfrmCapScreen.h"
#include "client/transfer/ui/TfrmTransfer.h"
#include "client/transfer/ui/TransferWindows.h"

// Runs three scenes in turn: the send page, the receive page while a large file from Maria
// arrives, and the capture window over the desktop. Each scene ends early if its window or
// precondition does not appear.
void transferShots(ClientUnderTest& me, client::ui::TfrmMain& window,
                   std::vector<std::unique_ptr<ClientUnderTest>>& others)
{
    using client::ui::TfrmTransfer;
    // Waits until any server address of the client's UDP endpoint has answered. It returns false
    // if none did within waitUntil's default time.
    const auto answered = [](ClientUnderTest& c) {
        return waitUntil([&] {
            for (const auto& ip : c->udp().serverIPs())
                if (ip.Answered)
                    return true;
            return false;
        });
    };
    // Transfers run on jberg's services. Every window the transfer windows open is recorded, so
    // opened.back() is always the newest one.
    client::TransferCore transfers(me.core().services());
    client::ui::TransferWindows windows(transfers);
    windows.attach(window);
    std::vector<TfrmTransfer*> opened;
    QObject::connect(&windows, &client::ui::TransferWindows::windowOpened,
                     [&opened](TfrmTransfer* w) { opened.push_back(w); });
    TempDir files;
    // Writes a file of the given size in 1 MiB blocks of 'r', with the last block cut short.
    // Example: 200'000 bytes is one write of 200000 bytes, and 1536 MiB is 1536 full blocks. The
    // path is returned even if the file could not be opened.
    const auto file = [&files](const char* name, qint64 size) {
        const QString path = QString::fromStdString((files.path() / name).string());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            const QByteArray block(1 << 20, 'r');
            for (qint64 left = size; left > 0; left -= block.size())
                f.write(block.constData(), std::min<qint64>(left, block.size()));
        }
        return path;
    };

    // Send page.
    windows.sendFiles({"mlinde", "lsingh"}, {file("Quarterly report.pdf", 200'000)});
    // If sendFiles opened no window, none of the scenes below run.
    if (opened.empty())
        return;
    TfrmTransfer* send = opened.back();
    send->findChild<QPlainTextEdit*>("mmSend")->setPlainText("The figures for Thursday's meeting.");
    shot(send, "client-transfer-send");
    // Cancelling closes the send page without sending anything.
    send->btnCancelClick();

    // Receive page during a download: Maria sends a large file, the window takes it.
    ClientUnderTest* maria = others.empty() ? nullptr : others.front().get();
    // others.front() is mlinde, the first person in kPeople who has a status. Both ends need an
    // answered file server address before a transfer can be offered.
    if (!maria || !answered(*maria) || !answered(me)) {
        std::cerr << "no file server address answered\n";
        return;
    }
    // Maria offers jberg a 1.5 GiB file, large enough to still be arriving when the progress
    // figures are shot.
    client::Transfer upload(maria->core().services(), client::Transfer::Mode::Send);
    upload.RecipientIDs = {"jberg"};
    upload.RecipientNames = {"Jonas Berg"};
    upload.localPath = file("Site survey.mp4", 1536LL * 1024 * 1024);
    upload.message = "Video from the site visit.";
    upload.ok();
    const auto before = opened.size();
    // The offer shows up as a new window on jberg's side. It gets up to 120 s, since the 1.5 GiB
    // file is written first.
    if (!waitUntil([&] { return opened.size() > before; }, std::chrono::seconds(120))) {
        std::cerr << "no offer arrived\n";
        return;
    }
    TfrmTransfer* receive = opened.back();
    // The target folder is created, its path is put into the receive field with native separators,
    // and OK starts the download.
    QDir(QString::fromStdString(files.path().string())).mkpath("Incoming Files");
    receive->findChild<QLineEdit*>("edtRCVFileName")
        ->setText(QDir::toNativeSeparators(QString::fromStdString((files.path() / "Incoming Files").string()) +
                                           "/Site survey.mp4"));
    receive->btnOKClick();
    // Taken as soon as the figures show, while the file still arrives.
    waitUntil(
        [&] {
            auto* t = receive->transfer();
            return t && t->progress().percent() >= 10 && !t->progress().timeLeftText().isEmpty();
        },
        std::chrono::seconds(60));
    // Pending events are processed so the labels repaint. The grab is done directly rather than
    // through shot, so no 250 ms wait comes between the check and the picture.
    QApplication::processEvents();
    const QString name = out + "/client-transfer-receive.png";
    if (receive->grab().save(name))
        std::cout << name.toStdString() << "\n";
    receive->btnCancelClick();
    QTest::qWait(500); // the closed window leaves the screen before it is read

    // The capture window over the desktop as the screens give it.
    QImage desktop = client::ui::DesktopGrab::grabScreens();
    if (desktop.isNull())
        return;
    // The capture window gets the desktop image and its geometry, and nothing is drawn until it is
    // exposed on screen.
    client::ui::TfrmCapScreen capture(desktop, client::ui::DesktopGrab::desktopGeometry());
    capture.show();
    if (!QTest::qWaitForWindowExposed(&capture))
        return;
    // A drag from one fifth to one half of the window. Example: a 1920x1080 window gives (384,180)
    // to (960,540). The button is pressed and moved but not released, so the rectangle is shot
    // while it is still being drawn; reject() then closes the window.
    const QPoint from(capture.width() / 5, capture.height() / 6);
    const QPoint to(capture.width() / 2, capture.height() / 2);
    QTest::mousePress(&capture, Qt::LeftButton, {}, from);
    QTest::mouseMove(&capture, to);
    shot(&capture, "client-capture");
    capture.reject();
}

// A call with Maria: the calling page, the question page and the voice page of the
// conversation window. Both sides name only loopback as their own address.
#include <QStackedWidget>

#include "client/media/Call.h"
#include "client/media/CallCore.h"
#include "client/media/StandInChannel.h"
#include "client/media/ui/CallWindows.h"
#include "client/session/CallRendezvous.h"

// Drives one call between jberg and Maria through the calling, question and voice pages of jberg's
// conversation window with her. Maria answers through her CallCore without any window.
void callShots(ClientUnderTest& me, client::ui::TfrmMain& window, client::ui::ConversationWindows& chats,
               std::vector<std::unique_ptr<ClientUnderTest>>& others)
{
    ClientUnderTest* maria = nullptr;
    for (auto& c : others)
        if ((*c)->state().LoginID == "mlinde")
            maria = c.get();
    if (!maria)
        return;
    // Both call cores build their media channels with StandInChannel.
    const auto standIn = [](client::MediaOut& out) { return std::make_unique<client::StandInChannel>(out); };
    for (ClientUnderTest* c : {&me, maria})
        (*c)->rendezvous().udp().setOwnAddressSource([] { return QStringList{QStringLiteral("127.0.0.1")}; });
    // They live as long as the conversation windows, whose hook they registered.
    auto* calls = new client::CallCore(me.core().services(), me->rendezvous(), me.conversations(), &chats);
    calls->setChannelFactory(standIn);
    // CallWindows is also parented to chats, so it is deleted together with the conversation
    // windows, like calls.
    auto* callWindows = new client::ui::CallWindows(*calls, chats, &chats);
    callWindows->attach(window);
    // Maria's CallCore lives on the stack only until the function returns, which is why the end
    // waits for her side to go idle.
    client::CallCore mariaCalls((*maria)->services(), (*maria)->rendezvous(), maria->conversations());
    mariaCalls.setChannelFactory(standIn);

    // The call needs a usable one-to-one window with Maria. mine is the call object that jberg's
    // CallCore keeps for that conversation.
    client::ui::TfrmChat* w = chats.OpenChatWith("mlinde");
    waitUntil([w] { return w->buttonRow()->isEnabled(); });
    client::Call* mine = calls->findCall(w->conversation());
    // Reads the current page of the window's "Notebook1" stack. Page 0 and page 1 are the two
    // states waited for below.
    const auto page = [w] { return w->findChild<QStackedWidget*>("Notebook1")->currentIndex(); };
    callWindows->callUser("mlinde", false);
    QTest::qWait(300);
    shot(w, "client-call-calling");
    client::Call* hers = nullptr;
    // Polls Maria's CallCore for the call that belongs to her one-to-one conversation with jberg,
    // until it reaches Asked.
    waitUntil([&] {
        hers = mariaCalls.findCall(maria->conversations().registry().findOneToOne("jberg"));
        return hers && hers->state() == client::CallState::Asked;
    });
    if (!hers)
        return;
    // Declining returns jberg's window to page 0. Maria then invites him herself, which brings up
    // the question page (1) on his side.
    hers->decline();
    waitUntil([&] { return page() == 0; });

    hers->invite(false);
    waitUntil([&] { return page() == 1; });
    QTest::qWait(300);
    shot(w, "client-call-question");
    // Accepting on jberg's side moves his call into conversation, which shows the voice page.
    QTest::mouseClick(w->findChild<QAbstractButton*>("btnAccept"), Qt::LeftButton);
    waitUntil([&] { return mine->state() == client::CallState::InConversation; });
    QTest::qWait(300);
    shot(w, "client-call-voice");
    // After hanging up, the function waits for Maria's call to go idle before her CallCore is
    // destroyed.
    mine->hangUp();
    waitUntil([&] { return hers->state() == client::CallState::Idle; });
}
