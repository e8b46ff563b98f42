// Writes PNGs of the client's windows against a headless OskelServer with a small sample
// organisation, for docs/screenshots/. Run by scripts/client-screenshots.sh under Xvfb
// with a window manager and a tray host.
//   client_screenshots OUTPUT_FOLDER

#include <iostream>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/session/ContactTrees.h"
#include "client/session/SettingsStore.h"
#include "client/session/ui/Pictures.h"
#include "client/session/ui/TfrmMain.h"
#include "client/session/ui/TfrmSetting.h"
#include "client/session/ui/TfrmUser.h"

using namespace oskel;
using namespace oskel::test;

namespace {
struct Person {
    const char* id;
    const char* first;
    const char* last;
    const char* dept;
    const char* status; // nullptr: stays offline
};
constexpr Person kPeople[] = {
    {"mlinde", "Maria", "Linde", "Management", "Online"},  {"tokafor", "Tobi", "Okafor", "Management", nullptr},
    {"schen", "Sofia", "Chen", "Sales", "Away"},           {"jberg", "Jonas", "Berg", "Sales", "Online"},
    {"anovak", "Ana", "Novak", "Engineering", "Busy"},     {"pmoreau", "Pierre", "Moreau", "Engineering", nullptr},
    {"lsingh", "Leena", "Singh", "Engineering", "Online"}, {"rkowalski", "Robert", "Kowalski", "Support", "N/A"},
    {"emiller", "Emma", "Miller", "Support", nullptr},
};

QString out;
void shot(QWidget* w, const char* name)
{
    QTest::qWait(250);
    const QString file = out + "/" + name + ".png";
    if (!w->grab().save(file))
        std::cerr << "cannot write " << file.toStdString() << "\n";
    else
        std::cout << file.toStdString() << "\n";
}
template <class W> W* top()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible())
            return x;
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setWindowIcon(client::ui::Pictures::appIcon());
    if (argc < 2) {
        std::cerr << "usage: client_screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    out = QString::fromLocal8Bit(argv[1]);

    ServerProcess server;
    for (const char* d : {"Management", "Sales", "Engineering", "Support"})
        server.cli({"dept", "add", d});
    for (const Person& p : kPeople)
        server.cli({"user", "add", p.id, "--first", p.first, "--last", p.last, "--dept", p.dept}, "pw\n");
    server.start();

    std::vector<std::unique_ptr<ClientUnderTest>> others;
    for (const Person& p : kPeople) {
        if (!p.status || std::string(p.id) == "jberg")
            continue;
        auto c = std::make_unique<ClientUnderTest>();
        c->signIn(server.port(), p.id, "pw");
        c->waitSignedIn();
        (*c)->chooseStatus(p.status);
        others.push_back(std::move(c));
    }

    ClientUnderTest me;
    client::ui::TfrmMain window(me.core());
    window.show();
    shot(&window, "client-signed-out");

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
    me->trees().addContacts({"mlinde", "lsingh"});

    window.action("nSortGroup")->trigger();
    shot(&window, "client-departments");
    window.action("nSortOnline")->trigger();
    shot(&window, "client-online-offline");
    window.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    shot(&window, "client-contacts");
    window.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
    window.action("nSortGroup")->trigger();

    me->settings().SetSetting(me->state().LoginID, "RevDic",
                              QString::fromStdString((me.folder() / "Incoming Files").string()));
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
    window.trayMenu()->popup(window.geometry().topRight());
    shot(window.trayMenu(), "client-tray-menu");
    window.trayMenu()->hide();
    std::cout << "tray available: " << QSystemTrayIcon::isSystemTrayAvailable() << "\n";
    return 0;
}
