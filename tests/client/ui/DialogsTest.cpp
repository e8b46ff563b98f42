// Options, details and password dialogs, the trees as views of the core's models, and
// sounds, against the real OskelServer.

#include <fstream>

#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTreeView>

#include "WindowFixture.h"
#include "client/session/ContactTreeModel.h"
#include "client/session/TreeNode.h"
#include "client/session/ui/SoundPlayer.h"
#include "client/session/ui/TfrmSetting.h"
#include "client/session/ui/TfrmUser.h"

namespace oskel::test {
namespace {

using client::ui::TfrmSetting;
using client::ui::TfrmUser;

// Opens the options dialog three times for one signed-in user and reads each result back from the
// core's settings store. The first round clicks OK after flipping three boxes, setting the minutes
// and naming a folder that does not exist. The second round clicks Cancel. The third clicks OK
// with the inactivity rule unchecked. The "?" default makes a key that was never stored fail the
// check instead of passing as a stored value.
TEST_F(WindowTest, options_saved_and_cancelled)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");
    auto& s = client->core->settings();
    // The folder lies under the client's own folder, so every file made here stays inside the
    // test's area.
    const QString folder = QString::fromStdString((client->core.folder() / "incoming").string());
    // The received-files folder inside the test's folder (the default lies beside the program).
    s.SetSetting("anna", "RevDic", folder + "/files");

    client->window->action("nMSetting")->trigger();
    // The dialog is opened through the window's action, as the menu would open it. The ASSERT ends
    // the test if no dialog becomes the top window.
    auto* dlg = waitTop<TfrmSetting>();
    ASSERT_NE(dlg, nullptr);
    // These checks fix the starting states, so each click() below has a known result: POPMSG and
    // PLAYSOUND go from on to off, and AUTOLOG goes from off to on. These are the "0", "0" and "1"
    // read back after OK.
    EXPECT_TRUE(dlg->box("POPMSG")->isChecked()) << "default on";
    EXPECT_FALSE(dlg->box("AUTOLOG")->isChecked()) << "default off";
    EXPECT_TRUE(dlg->box("PLAYSOUND")->isChecked());
    dlg->box("POPMSG")->click();
    dlg->box("PLAYSOUND")->click();
    dlg->box("AUTOLOG")->click();
    // The value 12 is expected under LEAVEMIN after this OK, and is expected again after the third
    // round turns the rule off.
    dlg->findChild<QSpinBox*>("spedtFen")->setValue(12);
    // Nothing creates this path. After OK, RevDic is expected to be absent, so GetSetting returns
    // the supplied "default".
    type(dlg, "edtDic", folder + "/missing");
    click(dlg, "btnOk");
    // The settings are read only after the dialog has left the top level, so the OK handler has
    // finished storing.
    EXPECT_TRUE(waitUntil([] { return visibleTop<TfrmSetting>() == nullptr; }));
    EXPECT_EQ(s.GetSetting("anna", "POPMSG", "?"), "0");
    EXPECT_EQ(s.GetSetting("anna", "PLAYSOUND", "?"), "0");
    EXPECT_EQ(s.GetSetting("anna", "AUTOLOG", "?"), "1");
    EXPECT_EQ(s.GetSetting("anna", "LEAVEMIN", "?"), "12");
    // CHGSTATUS was never clicked here, yet it reads "1". OK stores the inactivity box's state,
    // and that box starts checked.
    EXPECT_EQ(s.GetSetting("anna", "CHGSTATUS", "?"), "1");
    EXPECT_TRUE(QFileInfo(folder + "/files").isDir()) << "a missing folder is made when the dialog opens";
    EXPECT_EQ(s.GetSetting("anna", "RevDic", "default"), "default") << "a folder that does not exist is stored empty";
    // This puts back a folder that exists, so the next dialogs open with a valid path.
    s.SetSetting("anna", "RevDic", folder + "/files");

    // Unchecking the inactivity rule keeps the minutes; Cancel stores nothing.
    client->window->action("nMSetting")->trigger();
    dlg = waitTop<TfrmSetting>();
    ASSERT_NE(dlg, nullptr);
    // The reopened dialog reflects the first save, so POPMSG now starts unchecked.
    EXPECT_FALSE(dlg->box("POPMSG")->isChecked()) << "shows what was saved";
    dlg->box("POPMSG")->click();
    click(dlg, "btnCancel");
    EXPECT_TRUE(waitUntil([] { return visibleTop<TfrmSetting>() == nullptr; }));
    // The value is still "0" although the box was clicked back on before Cancel.
    EXPECT_EQ(s.GetSetting("anna", "POPMSG", "?"), "0");

    client->window->action("nMSetting")->trigger();
    dlg = waitTop<TfrmSetting>();
    ASSERT_NE(dlg, nullptr);
    // Unchecking cbChgStatus stores CHGSTATUS as "0". The minutes box is disabled, but LEAVEMIN
    // keeps 12.
    auto* chg = dlg->findChild<QCheckBox*>("cbChgStatus");
    chg->click();
    EXPECT_FALSE(dlg->findChild<QSpinBox*>("spedtFen")->isEnabled());
    // No waitUntil follows this OK, so the reads right after the click expect the store to happen
    // during the click.
    click(dlg, "btnOk");
    EXPECT_EQ(s.GetSetting("anna", "CHGSTATUS", "?"), "0");
    EXPECT_EQ(s.GetSetting("anna", "LEAVEMIN", "?"), "12");
}

// The SoundPlayer is built directly on a folder with one file. Its runner records the file name
// instead of playing, so only the choice of file is checked.
TEST_F(WindowTest, play_sound_switch_is_honoured)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");
    const auto dir = client->core.folder() / "sound";
    std::filesystem::create_directories(dir);
    // The four bytes only make the file exist. Nothing plays it, because the runner records names.
    std::ofstream(dir / "Online.wav") << "RIFF";
    client::ui::SoundPlayer player(client->core->notices(), client->core->userSettings(),
                                   QString::fromStdString(dir.string()));
    QStringList played;
    player.setRunner([&](const QString& p) { played.append(QFileInfo(p).fileName()); });

    player.play("Online.wav");
    player.play("Missing.wav");   // skipped
    player.play("../Online.wav"); // stays inside the folder
    // Two plays are recorded. One comes from the plain name and one from the request with a
    // parent-folder prefix. The missing file adds nothing.
    EXPECT_EQ(played, QStringList({"Online.wav", "Online.wav"}));
    // PLAYSOUND is set after the player was built and still silences the next call, so the count
    // stays at two.
    client->core->settings().SetSetting("anna", "PLAYSOUND", "0");
    player.play("Online.wav");
    EXPECT_EQ(played.size(), 2);
}

// Three rounds run on one signed-in client. The first edits and sends the own details. The second
// has a second client view them. The third changes the password after two refused attempts. Fresh
// sign-ins to the server then prove the new password was kept.
TEST_F(WindowTest, details_and_password_round_trip)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");

    // Own details: edited, sent, confirmed by the server's echo.
    client->window->action("nDetail")->trigger();
    auto* dlg = waitTop<TfrmUser>();
    ASSERT_NE(dlg, nullptr);
    // The sign-in id is shown but cannot be edited, while the name fields can.
    EXPECT_TRUE(dlg->findChild<QLineEdit*>("edtUserLog")->isReadOnly());
    EXPECT_FALSE(dlg->findChild<QLineEdit*>("edtFirstName")->isReadOnly());
    type(dlg, "edtFirstName", "Annabel");
    type(dlg, "edtCity", "Lyon");
    type(dlg, "edtBirthday", "1990-04-05");
    // Index 1 is expected to appear as "Female" in the user record read back below.
    dlg->findChild<QComboBox*>("cbbGender")->setCurrentIndex(1);
    click(dlg, "btnOk");
    // The local record is checked only after the confirmation box, so it holds what came back from
    // the server.
    BoxSeen box = answerBox();
    EXPECT_EQ(box.caption, "Information");
    EXPECT_EQ(box.text, "Your details have been successfully updated.");
    const client::TUser* me = client->core->trees().localUser();
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->FirstName, "Annabel");
    EXPECT_EQ(me->City, "Lyon");
    EXPECT_EQ(me->Gender, "Female");
    EXPECT_EQ(me->BirthDay, "1990-04-05");

    // Another client sees the stored details, read-only.
    auto other = newClient();
    signedIn(*other, "carl", "pw");
    // Another client that signs in afterwards finds the new city in its own tree, so the server
    // stored the update.
    const client::TUser* anna = other->core->trees().findUser("anna");
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->City, "Lyon");
    auto* model = qobject_cast<client::ContactTreeModel*>(other->window->tvAll()->model());
    // The user's first tree node becomes the popup's target, so nInfo opens that user's details.
    other->window->popupFor(other->window->tvAll(), model->indexOf(anna->nodes.front()), false);
    other->window->action("nInfo")->trigger();
    auto* view = waitTop<TfrmUser>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<QLineEdit*>("edtFirstName")->text(), "Annabel");
    // Every line edit must be read-only when viewing another user, not just the name.
    for (QLineEdit* e : view->findChildren<QLineEdit*>())
        EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
    click(view, "btnOk");
    EXPECT_TRUE(waitUntil([] { return visibleTop<TfrmUser>() == nullptr; }));
    // The short wait gives any reply time to arrive. No box after it means closing the viewer sent
    // nothing.
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(visibleTop<QMessageBox>(), nullptr) << "viewing sends nothing";

    // Password: a wrong old one, two different new ones, then the change.
    client->window->action("nPasswd")->trigger();
    dlg = waitTop<TfrmUser>();
    ASSERT_NE(dlg, nullptr);
    struct Case {
        QString old, new1, new2, box;
    };
    // The first case has a wrong old password and matching new ones. The second has the right old
    // password, but two letters are swapped in the second new one.
    const Case refused[] = {
        {"wrong", "fresh", "fresh", "Old password does not match."},
        {"secret", "fresh", "frehs", "Password does not match. Please check."},
    };
    for (const Case& c : refused) {
        type(dlg, "edtOldPassWd", c.old);
        type(dlg, "edtNewPassWd1", c.new1);
        type(dlg, "edtNewPassWd2", c.new2);
        click(dlg, "btnOk");
        box = answerBox();
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.text, c.box);
        // After each refusal the dialog stays open, and the old and first new password fields are
        // cleared for the next case.
        EXPECT_TRUE(dlg->isVisible()) << "the dialog stays";
        EXPECT_EQ(dlg->findChild<QLineEdit*>("edtOldPassWd")->text(), "");
        EXPECT_EQ(dlg->findChild<QLineEdit*>("edtNewPassWd1")->text(), "");
    }
    type(dlg, "edtOldPassWd", "secret");
    type(dlg, "edtNewPassWd1", "fresh");
    type(dlg, "edtNewPassWd2", "fresh");
    click(dlg, "btnOk");
    box = answerBox();
    EXPECT_EQ(box.text, "Password successfully updated.");
    // The core's remembered sign-in password now follows the change, so a later reconnect would
    // send "fresh".
    EXPECT_EQ(client->core->state().LoginPassword, "fresh");

    // The server took it: the old password is refused, the new one signs in.
    ClientUnderTest oldPw;
    // These are separate clients on the same server port. The old password must produce a box and
    // leave this client signed out.
    oldPw.signIn(server.port(), "anna", "secret");
    EXPECT_TRUE(waitUntil([&] { return !oldPw.boxes.empty(); }));
    EXPECT_FALSE(oldPw->state().SignedIn);
    ClientUnderTest newPw;
    newPw.signIn(server.port(), "anna", "fresh");
    EXPECT_TRUE(newPw.waitSignedIn());
}

// Each tree view shows its model of the core, expanded, with the users under their roots.
TEST_F(WindowTest, trees_show_the_core_models)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");
    // The client is held by unique_ptr so that reset() can sign it out partway through.
    auto bob = std::make_unique<ClientUnderTest>();
    bob->signIn(server.port(), "bob", "pw");
    ASSERT_TRUE(bob->waitSignedIn());
    auto& trees = client->core->trees();
    // The wait lets the core see bob online first, because tvActive's Online root depends on that.
    ASSERT_TRUE(waitUntil([&] { return trees.findUser("bob")->Status == "Online"; }));

    struct Case {
        const char* name;
        QTreeView* view;
        client::ContactTreeModel* model;
        // rootPrefix is compared with startsWith, so the root label may carry more text after it.
        QString rootPrefix; // of the first root
        QString firstChild;
    };
    const Case cases[] = {
        {"tvAll", client->window->tvAll(), &trees.tvAll(), "Sales", "bob"},
        {"tvActive", client->window->tvActive(), &trees.tvActive(), "Online", "bob"},
        {"tvMyGroup", client->window->tvMyGroup(), &trees.tvMyGroup(), "My Contacts", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view must hold the very model object owned by the core's trees.
        ASSERT_EQ(c.view->model(), c.model);
        const QModelIndex root = c.model->index(0, 0);
        EXPECT_TRUE(root.data().toString().startsWith(c.rootPrefix)) << root.data().toString().toStdString();
        // Every root row must be expanded, not only the first.
        for (int r = 0; r < c.model->rowCount(); ++r)
            EXPECT_TRUE(c.view->isExpanded(c.model->index(r, 0))) << "root " << r;
        if (!c.firstChild.isEmpty()) {
            EXPECT_EQ(c.model->index(0, 0, root).data().toString(), c.firstChild);
            // A user row must carry an icon in the decoration role.
            EXPECT_FALSE(c.model->index(0, 0, root).data(Qt::DecorationRole).value<QIcon>().isNull());
        }
    }
    // The online/offline view follows a sign-out at once.
    bob.reset();
    EXPECT_TRUE(waitUntil([&] { return trees.OnlineRoot()->children.size() == 1; }));
    // The row count is read from the view's model, so the view reflects the change without any
    // refresh step.
    EXPECT_EQ(client->window->tvActive()->model()->rowCount(client->window->tvActive()->model()->index(0, 0)), 1);

    // The view switch is stored per user.
    client->window->action("nSortOnline")->trigger();
    EXPECT_TRUE(client->window->tvActive()->isVisible());
    EXPECT_EQ(client->core->settings().GetSetting("anna", "SORTGROUP", "?"), "0");
}

// The decoration (unread counts) is drawn after the text of the user it names, in each
// tree, never after a group; an empty one draws nothing.
TEST_F(WindowTest, a_decoration_follows_the_text_of_its_user_node)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");
    // The same width comparison runs in both trees.
    for (QTreeView* view : {client->window->tvAll(), client->window->tvActive()}) {
        SCOPED_TRACE(view->objectName().toStdString());
        QAbstractItemModel* m = view->model();
        const QModelIndex group = m->index(0, 0);
        QModelIndexList users;
        // This collects every row under every root, which are the user rows. At least two are
        // needed so that one can stay undecorated.
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->rowCount(m->index(r, 0)); ++c)
                users << m->index(c, 0, m->index(r, 0));
        ASSERT_GE(users.size(), 2);
        const QModelIndex user = users[0], other = users[1];
        const QString otherId = other.data(client::ContactTreeModel::UserIdRole).toString();
        ASSERT_FALSE(otherId.isEmpty());
        ASSERT_NE(user.data(client::ContactTreeModel::UserIdRole).toString(), otherId);
        // Width comes from the delegate's sizeHint with a default style option. Text added after a
        // name widens the hint, so a wider hint shows a decoration was added.
        auto width = [view](const QModelIndex& i) {
            return view->itemDelegate()->sizeHint(QStyleOptionViewItem(), i).width();
        };
        const int plain[] = {width(group), width(user), width(other)};
        // Every user but `other` has unread messages.
        client->window->setDecoration(
            [otherId](const QString& userId) { return userId == otherId ? QString() : QStringLiteral(" (12)"); });
        // The group row has no user id to decorate, so its width is unchanged.
        EXPECT_EQ(width(group), plain[0]);
        EXPECT_GT(width(user), plain[1]);
        EXPECT_EQ(width(other), plain[2]);
        // An empty function removes every decoration, and the user row returns to its plain width.
        client->window->setDecoration({});
        EXPECT_EQ(width(user), plain[1]);
    }
}

TEST_F(WindowTest, views_keep_up_with_a_burst_of_status_changes)
{
    auto client = newClient();
    signedIn(*client, "anna", "secret");
    ClientUnderTest bob;
    bob.signIn(server.port(), "bob", "pw");
    ASSERT_TRUE(bob.waitSignedIn());
    const QString statuses[] = {"Away", "Busy", "N/A", "Online"};
    // The loop sends 2000 changes without waiting. The last one, at i = 1999 with 1999 % 4 = 3, is
    // "Online". The extra "Away" after it makes the final state differ from the loop's last value.
    for (int i = 0; i < 2000; ++i)
        bob->ownPresence().chooseStatus(statuses[i % 4]);
    bob->ownPresence().chooseStatus("Away");
    auto& trees = client->core->trees();
    // The 20-second limit leaves room for the whole burst to arrive.
    ASSERT_TRUE(waitUntil([&] { return trees.findUser("bob")->Status == "Away"; }, std::chrono::seconds(20)));
    // After "Away" is seen, a further pause checks that no late change overwrites it.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(trees.findUser("bob")->Status, "Away") << "the last change wins";
    // What the views show is the model's current text; painting them works.
    for (QTreeView* v : {client->window->tvAll(), client->window->tvActive()}) {
        auto* m = qobject_cast<client::ContactTreeModel*>(v->model());
        bool found = false;
        // The search runs over every root, because the user sits under a different root in each
        // view.
        for (const auto& root : m->roots())
            for (const auto& child : root->children)
                if (child->user && child->user->UserLog == "bob") {
                    const QModelIndex i = m->indexOf(child.get());
                    // The row text is the user id followed by the status in brackets.
                    EXPECT_EQ(i.data().toString(), "bob(Away)");
                    // A valid visual rect means the view has laid out the row. grab() renders the
                    // whole view.
                    EXPECT_TRUE(v->visualRect(i).isValid());
                    found = true;
                }
        EXPECT_TRUE(found);
        EXPECT_FALSE(v->grab().isNull());
    }
}

} // namespace
} // namespace oskel::test
