// The main window, the sign-in dialog and the picker against the real OskelServer.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <QTreeWidget>

#include "WindowFixture.h"
#include "client/session/ContactTreeModel.h"
#include "client/session/PasswordStore.h"
#include "client/session/TreeNode.h"
#include "client/session/ui/TfrmSelUser.h"

namespace oskel::test {
namespace {

using client::ui::TfrmLog;
using client::ui::TfrmMain;

// Each case uses a fresh client, so a failed attempt does not carry into the next. Both the wrong
// password and the unknown id must give the same message.
TEST_F(WindowTest, sign_in_by_hand_right_and_wrong)
{
    struct Case {
        QString user, password;
        bool signedIn;
        QString box;
    };
    const Case cases[] = {
        {"anna", "secret", true, {}},
        {"anna", "wrong", false, "Invalid Username or Password."},
        {"nobody", "secret", false, "Invalid Username or Password."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toStdString() + "/" + c.password.toStdString());
        auto client = newClient();
        // Page 1 is the sign-in page and page 0 is the signed-in page.
        EXPECT_EQ(client->window->currentPage(), 1) << "signed out: the sign-in page";
        signInByHand(*client, c.user, c.password);
        if (c.signedIn) {
            ASSERT_TRUE(client->core.waitSignedIn());
            EXPECT_EQ(client->window->currentPage(), 0);
            // The state button shows the user id followed by the status in brackets.
            EXPECT_EQ(client->window->findChild<QPushButton*>("btnState")->text(), "anna(Online)");
            EXPECT_TRUE(client->window->action("nSignOut")->isEnabled());
            EXPECT_FALSE(client->window->action("nSignIn")->isEnabled());
        } else {
            const BoxSeen box = answerBox();
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.text, c.box);
            // The error box must be modal to its window.
            EXPECT_TRUE(box.windowModal);
            EXPECT_FALSE(client->core->state().SignedIn);
            EXPECT_EQ(client->window->currentPage(), 1);
            auto* btn = client->window->findChild<QPushButton*>("btnLogin");
            // The sign-in button is re-enabled after the refusal, not at once, so the check polls.
            // Its text returns to the idle prompt.
            EXPECT_TRUE(waitUntil([&] { return btn->isEnabled(); }));
            EXPECT_EQ(btn->text(), "Click here to sign in");
            EXPECT_FALSE(client->window->action("nSignOut")->isEnabled());
        }
    }
}

TEST_F(WindowTest, sign_in_dialog_checks_its_fields_and_reopens_after_a_failed_connect)
{
    auto client = newClient();
    // A real mouse click opens the dialog, and the button stays disabled while the dialog is open.
    QTest::mouseClick(client->window->findChild<QPushButton*>("btnLogin"), Qt::LeftButton);
    TfrmLog* dlg = client->window->signInDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(client->window->findChild<QPushButton*>("btnLogin")->isEnabled());
    EXPECT_FALSE(dlg->connectionPanelShown());
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPort")->text(), "7412") << "the default port is shown from the start";
    // Clearing the port makes the second click fail on the server check once the user id is
    // present.
    type(dlg, "edtPort", "");

    click(dlg, "btnLog"); // no user id
    BoxSeen box = answerBox();
    EXPECT_EQ(box.caption, "Information");
    EXPECT_EQ(box.text, "Please enter a User name");
    EXPECT_TRUE(dlg->isVisible());

    type(dlg, "edtUserID", "anna");
    click(dlg, "btnLog"); // no server
    box = answerBox();
    EXPECT_EQ(box.text, "Please set server address and server port.");
    // The failed server check opens the connection panel and fills the port with the default
    // again.
    EXPECT_TRUE(dlg->connectionPanelShown());
    auto* port = dlg->findChild<QLineEdit*>("edtPort");
    EXPECT_EQ(port->text(), "7412");
    // Typing into the port filled in replaces it.
    port->setFocus();
    QTest::keyClicks(port, "7413");
    EXPECT_EQ(port->text(), "7413");

    // A port nobody listens on: the error box, then the dialog again with its panel and
    // everything the user typed.
    type(dlg, "edtServer", "127.0.0.1");
    // freePort supplies a port nothing listens on, so connecting fails.
    const QString deadPort = QString::number(freePort(SOCK_STREAM));
    type(dlg, "edtPort", deadPort);
    type(dlg, "edtPassWd", "secret");
    click(dlg, "btnLog");
    // The dialog closes when connecting starts, before the error box appears, and comes back only
    // after the box.
    EXPECT_TRUE(waitUntil([&] { return client->window->signInDialog() == nullptr; }));
    box = answerBox();
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.text, "The connection to the server cannot be established.\r\n\r\nPlease check your connection settings.");
    ASSERT_TRUE(waitUntil([&] { return client->window->signInDialog() != nullptr; }));
    dlg = client->window->signInDialog();
    EXPECT_TRUE(waitUntil([&] { return dlg->isVisible(); }));
    EXPECT_TRUE(dlg->connectionPanelShown());
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtUserID")->text(), "anna");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPassWd")->text(), "secret");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtServer")->text(), "127.0.0.1");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPort")->text(), deadPort);

    // A wrong password: the box, and the dialog keeps all but the password.
    type(dlg, "edtPort", QString::number(server.port()));
    type(dlg, "edtPassWd", "wrong");
    click(dlg, "btnLog");
    box = answerBox();
    EXPECT_EQ(box.text, "Invalid Username or Password.");
    // After the wrong password, the dialog is reopened by clicking the sign-in button. It keeps
    // the id and port but has an empty password field.
    QTest::mouseClick(client->window->findChild<QPushButton*>("btnLogin"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return client->window->signInDialog() != nullptr; }));
    dlg = client->window->signInDialog();
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtUserID")->text(), "anna");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPassWd")->text(), "");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPort")->text(), QString::number(server.port()));

    // Cancel: signed out, the button enabled again.
    click(dlg, "btnCancel");
    auto* btn = client->window->findChild<QPushButton*>("btnLogin");
    EXPECT_TRUE(waitUntil([&] { return btn->isEnabled(); }));
    EXPECT_EQ(btn->text(), "Click here to sign in");
    EXPECT_FALSE(client->core->state().SignedIn);
}

// Each dialog is built directly with ByUser and read through request() after OK, so no connection
// is needed.
TEST_F(WindowTest, sign_in_dialog_builds_the_proxy_request_and_shows_the_proxy_again)
{
    auto client = newClient();
    struct Case {
        int style;
        client::ProxySettings::Version version;
        QString user, password;
    };
    // The combo index selects the version: 0 is SOCKS4, 1 is SOCKS4A and 2 is SOCKS5. With a blank
    // user the password is expected empty, so "ignored" is dropped. " pete " is expected trimmed
    // to "pete".
    const Case cases[] = {
        {0, client::ProxySettings::Version::Socks4, "", "ignored"},
        {1, client::ProxySettings::Version::Socks4A, "", ""},
        {2, client::ProxySettings::Version::Socks5, " pete ", "pw5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // A dialog whose result is read before the core connects (the proxy is not there).
        TfrmLog dlg(client->core.core(), TfrmLog::ByUser);
        dlg.show();
        auto* proxy = dlg.findChild<QCheckBox*>("cbProxy");
        // The check fails only if the address field is enabled while the box is unchecked.
        EXPECT_FALSE(dlg.findChild<QLineEdit*>("edtProxyAdd")->isEnabled() && !proxy->isChecked());
        // The box is clicked only when unchecked, because a later pass may open with the proxy
        // already on.
        if (!proxy->isChecked())
            proxy->click();
        EXPECT_TRUE(dlg.findChild<QLineEdit*>("edtProxyAdd")->isEnabled());
        fillSignIn(&dlg, "anna", "secret");
        type(&dlg, "edtServer", " 127.0.0.1 ");
        type(&dlg, "edtProxyAdd", "127.0.0.9");
        type(&dlg, "edtProxyPort", "1080");
        type(&dlg, "edtProxyUser", c.user);
        type(&dlg, "edtProxyPass", c.password);
        dlg.findChild<QComboBox*>("cbbProxyStyle")->setCurrentIndex(c.style);
        dlg.findChild<QCheckBox*>("cbRemPass")->setChecked(true);
        click(&dlg, "btnLog");
        // The dialog is accepted although nothing connects, so its request can be read right away.
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        const client::SignInRequest r = dlg.request();
        EXPECT_EQ(r.host, "127.0.0.1") << "blanks around the address are dropped";
        // The port comes from fillSignIn and is expected to be the test server's port.
        EXPECT_EQ(r.port, server.port());
        ASSERT_TRUE(r.proxy.has_value());
        EXPECT_EQ(r.proxy->host, "127.0.0.9");
        EXPECT_EQ(r.proxy->port, 1080);
        EXPECT_EQ(r.proxy->version, c.version);
        EXPECT_EQ(r.proxy->user, c.user.trimmed());
        EXPECT_EQ(r.proxy->password, c.user.trimmed().isEmpty() ? QString() : c.password);
    }
    // The next dialog shows the proxy as it was used, its password included.
    TfrmLog again(client->core.core(), TfrmLog::ByUser);
    EXPECT_TRUE(again.findChild<QCheckBox*>("cbProxy")->isChecked());
    EXPECT_EQ(again.findChild<QLineEdit*>("edtProxyAdd")->text(), "127.0.0.9");
    EXPECT_EQ(again.findChild<QLineEdit*>("edtProxyUser")->text(), "pete");
    EXPECT_EQ(again.findChild<QLineEdit*>("edtProxyPass")->text(), "pw5");
    EXPECT_EQ(again.findChild<QComboBox*>("cbbProxyStyle")->currentText(), "SOCKS5");

    // A port that is no number stays in the dialog with an error box.
    type(&again, "edtUserID", "anna");
    type(&again, "edtServer", "127.0.0.1");
    // "74x2" is not a number, so OK must keep the dialog open, show an error box and not accept.
    type(&again, "edtPort", "74x2");
    again.show();
    click(&again, "btnLog");
    const BoxSeen box = answerBox();
    EXPECT_EQ(box.caption, "Error");
    EXPECT_NE(again.result(), QDialog::Accepted);
    EXPECT_TRUE(again.isVisible());
}

TEST_F(WindowTest, the_main_window_names_the_product_and_the_user_and_says_how_the_connection_is)
{
    auto client = newClient();
    EXPECT_EQ(client->window->windowTitle(), "Oskel Client");
    EXPECT_EQ(client->window->trayIcon()->toolTip(), "Oskel Client");
    signedIn(*client, "anna", "secret");
    EXPECT_EQ(client->window->trayIcon()->toolTip(), "Oskel Client - anna (Online)");
    EXPECT_EQ(client->window->connectionNote(), "");

    // The status picture opens the status menu as the name beside it does.
    QTest::mouseClick(client->window->findChild<QLabel*>("imStatus"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return client->window->statusMenu()->isVisible(); }));
    client->window->statusMenu()->close();

    // SIGKILL gives the client no orderly sign-out, so the loss is seen as a dropped connection
    // and reconnecting begins.
    server.kill(SIGKILL);
    ASSERT_TRUE(client->core.waitSignedOut());
    EXPECT_EQ(client->window->connectionNote(), "Connection to the server lost; trying again...");
    EXPECT_EQ(client->window->trayIcon()->toolTip(), "Oskel Client");
    server.start();
    // The 20-second limit leaves time for the automatic reconnect once the server is back.
    ASSERT_TRUE(client->core.waitSignedIn(std::chrono::seconds(20)));
    EXPECT_EQ(client->window->connectionNote(), "Connected again.");

    // A sign-out by hand is no lost connection.
    client->window->action("nSignOut")->trigger();
    ASSERT_TRUE(client->core.waitSignedOut());
    EXPECT_EQ(client->window->connectionNote(), "");
    // A sign-in dialog may open after the sign-out, and is rejected here if it did.
    if (auto* dlg = client->window->signInDialog())
        dlg->reject();
}

TEST_F(WindowTest, the_main_window_keeps_its_place_and_size_across_hiding_and_restarts)
{
    auto client = newClient();
    client->window->setGeometry(QRect(140, 90, 260, 560));
    const QRect placed = client->window->geometry();
    client->window->hide();
    // The move happens while the window is hidden. show() must still restore the place set before
    // hiding.
    client->window->move(0, 0); // where a window manager might put it back
    client->window->show();
    EXPECT_EQ(client->window->geometry(), placed);
    // A new start of the program (a new main window on the same local database).
    client->window->hide();
    // A new main window on the same core must open at the saved geometry.
    client->window = std::make_unique<client::ui::TfrmMain>(client->core.core());
    client->window->show();
    EXPECT_EQ(client->window->geometry(), placed);
}

TEST_F(WindowTest, close_box_keeps_the_program_and_exit_ends_it)
{
    auto client = newClient();
    bool exited = false;
    QObject::connect(client->window.get(), &TfrmMain::exitRequested, [&] { exited = true; });
    client->window->close();
    // The short pause lets the close event be handled before the state is read.
    spin(std::chrono::milliseconds(50));
    // The offscreen platform has no tray: the window is minimised instead of hidden.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(client->window->isVisible());
    EXPECT_TRUE(client->window->isMinimized());
    EXPECT_FALSE(exited);
    // The trigger emits exitRequested before it returns and leaves the window hidden.
    client->window->action("nExit")->trigger();
    EXPECT_TRUE(exited);
    EXPECT_FALSE(client->window->isVisible());
}

TEST_F(WindowTest, automatic_sign_in_at_start_with_a_remembered_password)
{
    auto client = newClient();
    auto& s = client->core->settings();
    // The empty user key holds the settings shared by all users: server, port and last user id.
    // AUTOLOG and REMPASSWD are stored for the user.
    s.SetSetting({}, "SERVER", "127.0.0.1");
    s.SetSetting({}, "PORT", QString::number(server.port()));
    s.SetSetting({}, "USERID", "anna");
    s.SetSetting("anna", "AUTOLOG", "1");
    s.SetSetting("anna", "REMPASSWD", "1");
    client->core->passwordStore().save("anna", "secret");

    // start() reads these settings, fills the dialog and signs in with no click.
    client->window->start();
    TfrmLog* dlg = client->window->signInDialog();
    ASSERT_NE(dlg, nullptr) << "the dialog opens with the stored id and password";
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtUserID")->text(), "anna");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPassWd")->text(), "secret");
    EXPECT_TRUE(client->core.waitSignedIn()) << "and signs in without a click";
    EXPECT_EQ(client->window->currentPage(), 0);

    // Without AUTOLOG nothing opens at start.
    auto other = newClient();
    // This client has a remembered id and password but no AUTOLOG, so start() opens no dialog.
    other->core->settings().SetSetting({}, "USERID", "anna");
    other->core->settings().SetSetting("anna", "REMPASSWD", "1");
    other->window->start();
    EXPECT_EQ(other->window->signInDialog(), nullptr);
}

TEST_F(WindowTest, sign_out_opens_the_dialog_with_the_remembered_user_and_options)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");
    client->core->settings().SetSetting("anna", "REMPASSWD", "1");
    client->core->passwordStore().save("anna", "secret");
    client->window->action("nSignOut")->trigger();
    EXPECT_TRUE(client->core.waitSignedOut());
    TfrmLog* dlg = client->window->signInDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(waitUntil([&] { return dlg->isVisible(); }));
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtUserID")->text(), "anna");
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPassWd")->text(), "secret");
    EXPECT_TRUE(dlg->findChild<QCheckBox*>("cbRemPass")->isChecked());
    EXPECT_EQ(dlg->findChild<QLineEdit*>("edtPort")->text(), QString::number(server.port()));
    EXPECT_EQ(client->window->currentPage(), 1);
    // No automatic re-sign-in after a sign-out.
    spin(std::chrono::milliseconds(600));
    EXPECT_FALSE(client->core->state().SignedIn);
}

TEST_F(WindowTest, status_menus_set_the_own_status_and_test_the_invisible_right)
{
    auto anna = newClient();
    signedIn(*anna, "anna", "secret");
    auto bob = newClient();
    signedIn(*bob, "bob", "pw");

    // Each of the three status menus sets the status; the other client sees it.
    const struct {
        const char* action;
        QString status;
    } cases[] = {
        {"sAway", "Away"}, {"nBusy", "Busy"}, {"tNA", "N/A"}, {"sInvisible", "Invisible"}, {"nOnline", "Online"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* a = anna->window->action(c.action);
        ASSERT_NE(a, nullptr);
        a->trigger();
        EXPECT_EQ(anna->core->state().MyStatus, c.status);
        EXPECT_EQ(anna->window->findChild<QPushButton*>("btnState")->text(), "anna(" + c.status + ")");
        // The server tells the others "Offline" for "Invisible".
        const QString seen = c.status == "Invisible" ? QString("Offline") : c.status;
        EXPECT_TRUE(waitUntil([&] { return bob->core->trees().findUser("anna")->Status == seen; }));
        if (c.status == "Invisible") { // shown offline to the others
            // While anna appears offline, bob's Online root has no child.
            EXPECT_EQ(bob->core->trees().OnlineRoot()->children.size(), 0u);
        }
    }

    // bob lacks right 6: "Invisible" is refused with the warning, his status stays.
    bob->window->action("tInvisible")->trigger();
    const BoxSeen box = answerBox();
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.text, "You are not allowed to do this action.");
    EXPECT_EQ(bob->core->state().MyStatus, "Online");
    // The refused choice leaves tOnline checked in bob's menu.
    EXPECT_TRUE(bob->window->action("tOnline")->isChecked());
}

TEST_F(WindowTest, rights_tests_of_each_menu)
{
    auto bob = newClient(); // rights 00000000
    QStringList files, broadcasts;
    // The registered handlers record the ids they receive, so an empty list proves a command never
    // ran.
    bob->window->registerCommand(TfrmMain::Command::SendFile, [&](const QStringList& ids) { files += ids; });
    bob->window->registerCommand(TfrmMain::Command::Broadcast, [&](const QStringList& ids) { broadcasts += ids; });
    signedIn(*bob, "bob", "pw");

    // File, Action and user menu: the warning and nothing else.
    for (const char* name : {"nDetail", "nMSendFile", "nMBcMsg"}) {
        SCOPED_TRACE(name);
        bob->window->action(name)->trigger();
        const BoxSeen box = answerBox();
        EXPECT_EQ(box.caption, "Warning");
        EXPECT_EQ(box.text, "You are not allowed to do this action.");
        EXPECT_EQ(visibleTop<client::ui::TfrmSelUser>(), nullptr) << "no picker opens";
    }
    auto* model = qobject_cast<client::ContactTreeModel*>(bob->window->tvAll()->model());
    const client::TreeNode* sales = nullptr;
    for (const auto& r : model->roots())
        if (r->label == "Sales")
            sales = r.get();
    ASSERT_NE(sales, nullptr);
    // The first user under Sales is the one targeted by the user menu.
    const QModelIndex annaIndex = model->indexOf(sales->children.front().get());
    QMenu* menu = bob->window->popupFor(bob->window->tvAll(), annaIndex, false);
    // popupFor returns the menu it chose, which is the user menu for a user node.
    ASSERT_EQ(menu, bob->window->userMenu());
    bob->window->action("nSendFile")->trigger();
    EXPECT_EQ(answerBox().text, "You are not allowed to do this action.");
    EXPECT_TRUE(files.isEmpty());

    // The group menu tests no right: the department's users (the local user is not in the trees).
    EXPECT_EQ(bob->window->popupFor(bob->window->tvAll(), model->indexOf(sales), false), bob->window->groupMenu());
    bob->window->action("nSendDeptFile")->trigger();
    // The group menu passes every id of the department's users to the handler, with no rights
    // check.
    EXPECT_EQ(files, QStringList({"anna"}));
    EXPECT_EQ(visibleTop<QMessageBox>(), nullptr);
}

TEST_F(WindowTest, later_commands_stay_hidden_until_registered_and_disabled_while_signed_out)
{
    auto client = newClient();
    // Later commands stay hidden until a handler is registered for them.
    EXPECT_FALSE(client->window->action("nMSendMsg")->isVisible());
    EXPECT_FALSE(client->window->action("nSendMsg")->isVisible());
    client->window->registerCommand(TfrmMain::Command::SendMessage, [](const QStringList&) {});
    EXPECT_TRUE(client->window->action("nMSendMsg")->isVisible());
    // A registered command is still disabled while signed out, except the AV wizard.
    EXPECT_FALSE(client->window->action("nMSendMsg")->isEnabled()) << "signed out";
    client->window->registerCommand(TfrmMain::Command::AvWizard, [](const QStringList&) {});
    EXPECT_TRUE(client->window->action("nAV")->isEnabled()) << "the wizard works signed out";
    for (const char* name : {"nSignOut", "nPasswd", "nDetail", "nAddContact", "nMSetting", "nMyStatus", "tMyStatus"})
        EXPECT_FALSE(client->window->action(name)->isEnabled()) << name;
    for (const char* name : {"nSignIn", "nClose", "nHide", "nExit"})
        EXPECT_TRUE(client->window->action(name)->isEnabled()) << name;
    signedIn(*client, "anna", "secret");
    EXPECT_TRUE(client->window->action("nMSendMsg")->isEnabled());
}

TEST_F(WindowTest, add_and_delete_my_contact_through_the_picker)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");
    client->window->action("nAddContact")->trigger();
    auto* picker = waitTop<client::ui::TfrmSelUser>();
    ASSERT_NE(picker, nullptr);
    QTreeWidget* tree = picker->tree();
    int checked = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
            QTreeWidgetItem* item = tree->topLevelItem(i)->child(j);
            // Rows are matched by the user id stored in Qt::UserRole, not by their text.
            if (item->data(0, Qt::UserRole).toString() == "bob" || item->data(0, Qt::UserRole).toString() == "carl") {
                item->setCheckState(0, Qt::Checked);
                ++checked;
            }
        }
    ASSERT_EQ(checked, 2);
    click(picker, "btnOk");
    auto& trees = client->core->trees();
    // The wait lets the additions reach the core's contacts root.
    ASSERT_TRUE(waitUntil([&] { return trees.ContactsRoot()->children.size() == 2; }));
    EXPECT_EQ(trees.ContactIDs(), QStringList({"bob", "carl"}));

    // "Delete My Contact" is offered under My Contacts only, and deletes there.
    auto* model = qobject_cast<client::ContactTreeModel*>(client->window->tvMyGroup()->model());
    // The first contact is the first id in the sorted list.
    const client::TreeNode* bobNode = trees.ContactsRoot()->children.front().get();
    client->window->popupFor(client->window->tvMyGroup(), model->indexOf(bobNode), false);
    EXPECT_TRUE(client->window->action("nDel")->isVisible());
    client->window->action("nDel")->trigger();
    EXPECT_EQ(trees.ContactIDs(), QStringList({"carl"}));
    const client::TreeNode* inMyDept = trees.MyDeptRoot()->children.front().get();
    client->window->popupFor(client->window->tvMyGroup(), model->indexOf(inMyDept), false);
    // A node under the own department root does not offer nDel.
    EXPECT_FALSE(client->window->action("nDel")->isVisible());

    // Cancel adds nothing.
    client->window->action("nAddContact")->trigger();
    picker = waitTop<client::ui::TfrmSelUser>();
    ASSERT_NE(picker, nullptr);
    picker->tree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    click(picker, "btnCancel");
    // The short pause gives any addition time to arrive before the list is checked.
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(trees.ContactIDs(), QStringList({"carl"}));
}

} // namespace
} // namespace oskel::test
