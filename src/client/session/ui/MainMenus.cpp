/*
 * Builds every menu once at construction and routes each entry to a handler. Plain entries go
 * through addEntry and, unless they are marked otherwise, join signedInOnly_. Command entries go
 * through addCommandEntry: they start hidden and disabled, become visible when registerCommand
 * supplies a handler, and are enabled by setSignedIn. Menu-bar commands ask for users through
 * picker_. Pop-up commands take their users from the node that popupFor last made current,
 * remembered in menuSource_. Status entries carry their status string as data, so showStatus can
 * refresh icons and check marks across the three status menus.
 */
#include "client/session/ui/MainMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include "client/session/ContactTreeModel.h"
#include "client/session/ContactTrees.h"
#include "client/session/OwnPresence.h"
#include "client/session/Presence.h"
#include "client/session/SettingsStore.h"
#include "client/session/TdmMain.h"
#include "client/session/TreeNode.h"
#include "client/session/ui/Pictures.h"
#include "client/session/ui/TfrmSelUser.h"
#include "client/session/ui/TfrmSetting.h"
#include "client/session/ui/TfrmUser.h"

namespace oskel::client::ui {

using protocol::Right;

namespace {

// The order of entries in every status menu. Offline is not offered as a choice.
const QString kStatuses[] = {Presence::Online, Presence::Busy, Presence::Away, Presence::NotAvailable,
                             Presence::Invisible};

TreeNode* currentNode(QTreeView* tree)
{
    // Returns null when the tree is null, its model is not a ContactTreeModel, or no node is
    // current.
    auto* model = tree ? qobject_cast<ContactTreeModel*>(tree->model()) : nullptr;
    return model ? model->nodeAt(tree->currentIndex()) : nullptr;
}

} // namespace

// The main window is the QObject parent, so this object dies with the window. The default picker
// opens TfrmSelUser with open(), which does not block, and the dialog deletes itself on close.
// done runs only on accepted, so Cancel produces no callback, as Picker promises. setPicker can
// replace it.
MainMenus::MainMenus(TdmMain& core, Window window)
    : QObject(&window.window), core_(core), window_(std::move(window)), shownStatus_(Presence::Offline)
{
    picker_ = [this](QWidget* parentWidget, const QString& caption, std::function<void(QStringList)> done) {
        auto* dlg = new TfrmSelUser(core_, parentWidget);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setWindowTitle(caption);
        // The dialog is the context, so the connection ends with it.
        connect(dlg, &QDialog::accepted, dlg, [dlg, done] { done(dlg->checkedIds()); });
        dlg->open();
    };
    buildMenuBar();
    buildPopupMenus();
}

// The object name lets entries be found by name. signedInOnly defaults to true, so entries are
// disabled while signed out unless a caller passes false.
QAction* MainMenus::addEntry(QMenu* menu, const char* name, const QString& caption, std::function<void()> handler,
                             bool signedInOnly)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, std::move(handler));
    if (signedInOnly)
        signedInOnly_.append(a);
    return a;
}

void MainMenus::addCommandEntry(QMenu* menu, const char* name, const QString& caption, Command command,
                                std::function<void()> handler)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setVisible(false);
    a->setEnabled(false);
    connect(a, &QAction::triggered, this, std::move(handler));
    // One command can own several entries across the menu bar and the pop-ups, and setSignedIn and
    // registerCommand toggle them together.
    commandEntries_[command].append(a);
}

QMenu* MainMenus::addStatusMenu(QMenu* menu, const char* name)
{
    QMenu* status = menu->addMenu(QStringLiteral("My Status"));
    status->menuAction()->setObjectName(QString::fromLatin1(name));
    // Adding the submenu's own action to signedInOnly_ disables the whole submenu while signed
    // out.
    signedInOnly_.append(status->menuAction());
    return status;
}

void MainMenus::buildMenuBar()
{
    QMenuBar* bar = window_.window.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // Sign In, Close, Show/Hide and Exit pass false so they stay usable while signed out.
    // setSignedIn then enables Sign In only while signed out.
    signInEntry_ = addEntry(file, "nSignIn", QStringLiteral("Sign In"), window_.signIn, false);
    addEntry(file, "nSignOut", QStringLiteral("Sign Out"), window_.signOut);
    myStatusMenu_ = addStatusMenu(file, "nMyStatus");
    // The prefixes "n", "s" and "t" keep object names distinct across the menu-bar, status-button
    // and tray status menus.
    fillStatusMenu(myStatusMenu_, QStringLiteral("n"));
    file->addSeparator();
    addEntry(file, "nPasswd", QStringLiteral("Change Password"), [this] { NpasswdClick(); });
    addEntry(file, "nDetail", QStringLiteral("View Change My Details"), [this] { NDetailClick(); });
    file->addSeparator();
    addEntry(
        file, "nClose", QStringLiteral("Close"), [this] { window_.window.hide(); }, false);

    QMenu* act = bar->addMenu(QStringLiteral("&Action"));
    addCommandEntry(act, "nMSendMsg", QStringLiteral("Send an Instant Message..."), Command::SendMessage,
                    [this] { pickAndRun(Command::SendMessage); });
    addCommandEntry(act, "nMSendFile", QStringLiteral("Send a File or Photo..."), Command::SendFile, [this] {
        // Sending a file and broadcasting check the right before the picker opens, so a user
        // without the right is not asked to choose users.
        if (core_.notices().allowed(Right::File))
            pickAndRun(Command::SendFile);
    });
    addCommandEntry(act, "nMAudio", QStringLiteral("Start a Voice Conversation..."), Command::Voice,
                    [this] { pickAndRun(Command::Voice); });
    addCommandEntry(act, "nMVideo", QStringLiteral("Start a Video Conversation..."), Command::Video,
                    [this] { pickAndRun(Command::Video); });
    addCommandEntry(act, "nMBcMsg", QStringLiteral("Broadcast a Message..."), Command::Broadcast, [this] {
        if (core_.notices().allowed(Right::Broadcast))
            pickAndRun(Command::Broadcast);
    });

    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    addEntry(tools, "nAddContact", QStringLiteral("Add My Contact"), [this] { N15Click(); });
    QMenu* sort = tools->addMenu(QStringLiteral("Sort Contact By"));
    signedInOnly_.append(sort->menuAction());
    // A QActionGroup is exclusive by default, so checking one sort entry unchecks the other.
    // Departments is checked at start; showSortOrder later sets the stored order.
    auto* sortGroup = new QActionGroup(this);
    byDepartmentEntry_ = addEntry(sort, "nSortGroup", QStringLiteral("Departments"), [this] { sortBy(true); });
    byOnlineEntry_ = addEntry(sort, "nSortOnline", QStringLiteral("Online/Offline"), [this] { sortBy(false); });
    for (QAction* a : {byDepartmentEntry_, byOnlineEntry_}) {
        a->setCheckable(true);
        sortGroup->addAction(a);
    }
    byDepartmentEntry_->setChecked(true);
    addCommandEntry(tools, "nHistory", QStringLiteral("Message History"), Command::History,
                    [this] { runCommand(Command::History, {}); });
    addCommandEntry(tools, "nAV", QStringLiteral("Audio and Video Tuning Wizard..."), Command::AvWizard,
                    [this] { runCommand(Command::AvWizard, {}); });
    addEntry(tools, "nMSetting", QStringLiteral("Options"), [this] { nMSettingClick(); });
}

void MainMenus::buildPopupMenus()
{
    QWidget* parent = &window_.window;
    statusMenu_ = new QMenu(parent);
    statusMenu_->setObjectName(QStringLiteral("pmStatus"));
    fillStatusMenu(statusMenu_, QStringLiteral("s"));

    userMenu_ = new QMenu(parent);
    userMenu_->setObjectName(QStringLiteral("pmUser"));
    addCommandEntry(userMenu_, "nSendMsg", QStringLiteral("Send an Instant Message..."), Command::SendMessage,
                    [this] { runCommand(Command::SendMessage, selectedUserId()); });
    addCommandEntry(userMenu_, "nSendFile", QStringLiteral("Send a File or Photo..."), Command::SendFile, [this] {
        if (core_.notices().allowed(Right::File))
            runCommand(Command::SendFile, selectedUserId());
    });
    addCommandEntry(userMenu_, "nAudio", QStringLiteral("Start a Voice Conversation..."), Command::Voice,
                    [this] { runCommand(Command::Voice, selectedUserId()); });
    addCommandEntry(userMenu_, "nVideo", QStringLiteral("Start a Video Conversation..."), Command::Video,
                    [this] { runCommand(Command::Video, selectedUserId()); });
    addEntry(userMenu_, "nInfo", QStringLiteral("Show User Details"), [this] { nInfoClick(); });
    addCommandEntry(userMenu_, "nUserHistory", QStringLiteral("Message History"), Command::History,
                    [this] { runCommand(Command::History, selectedUserId()); });
    // Kept so popupFor can hide the entry for nodes outside the contacts and recent roots.
    deleteContactEntry_ = addEntry(userMenu_, "nDel", QStringLiteral("Delete My Contact"), [this] { nDelClick(); });

    groupMenu_ = new QMenu(parent);
    groupMenu_->setObjectName(QStringLiteral("pmGroup"));
    addCommandEntry(groupMenu_, "nSendDeptMsg", QStringLiteral("Send an Instant Message..."), Command::SendMessage,
                    [this] { runCommand(Command::SendMessage, selectedGroupIds()); });
    addCommandEntry(groupMenu_, "nSendDeptFile", QStringLiteral("Send a File or Photo..."), Command::SendFile,
                    [this] { runCommand(Command::SendFile, selectedGroupIds()); });
    addCommandEntry(groupMenu_, "nSendDeptBc", QStringLiteral("Broadcast a Message..."), Command::Broadcast,
                    [this] { runCommand(Command::Broadcast, selectedGroupIds()); });

    trayMenu_ = new QMenu(parent);
    trayMenu_->setObjectName(QStringLiteral("pmTray"));
    addEntry(
        trayMenu_, "nHide", QStringLiteral("Show/Hide"), [this] { nHideClick(); }, false);
    trayStatusMenu_ = addStatusMenu(trayMenu_, "tMyStatus");
    fillStatusMenu(trayStatusMenu_, QStringLiteral("t"));
    trayMenu_->addSeparator();
    addEntry(trayMenu_, "nExit", QStringLiteral("Exit"), window_.exit, false);
}

void MainMenus::fillStatusMenu(QMenu* menu, const QString& prefix)
{
    for (const QString& s : kStatuses) {
        QAction* a = menu->addAction(Pictures::statusIcon(s, false), s);
        // The object name is the prefix plus the status with any '/' removed. The data keeps the
        // exact status string for showStatus and chooseStatus.
        a->setObjectName(prefix + QString(s).remove(QLatin1Char('/')));
        a->setData(s);
        connect(a, &QAction::triggered, this, [this, s] { chooseStatus(s); });
    }
}

void MainMenus::registerCommand(Command command, Handler handler)
{
    handlers_[command] = std::move(handler);
    // Registering only shows the entries. They stay disabled until setSignedIn runs again, so call
    // it after registering.
    for (QAction* a : commandEntries_[command])
        a->setVisible(true);
}

void MainMenus::setSignedIn(bool signedIn)
{
    for (QAction* a : signedInOnly_)
        a->setEnabled(signedIn);
    signInEntry_->setEnabled(!signedIn);
    for (auto& [command, entries] : commandEntries_) {
        const bool registered = handlers_.count(command) != 0;
        // For example, a registered AvWizard is enabled while signed out, but a registered
        // SendMessage is not. An unregistered command is never enabled.
        const bool enabled = registered && (signedIn || command == Command::AvWizard);
        for (QAction* a : entries)
            a->setEnabled(enabled);
    }
}

void MainMenus::showStatus(const QString& status, bool woman)
{
    shownStatus_ = status;
    woman_ = woman;
    // All three menus exist once the constructor has finished, so this must not be called earlier.
    for (QMenu* m : {statusMenu_, myStatusMenu_, trayStatusMenu_})
        for (QAction* a : m->actions()) {
            a->setIcon(Pictures::statusIcon(a->data().toString(), woman));
            // Entries become checkable here, not when they are created, so no check mark shows
            // before the first showStatus.
            a->setCheckable(true);
            a->setChecked(a->data().toString() == status);
        }
}

void MainMenus::chooseStatus(const QString& status)
{
    core_.ownPresence().chooseStatus(status); // tests SignedIn and the right for "Invisible"
    // A refused choice leaves the check marks where they were.
    showStatus(shownStatus_, woman_);
}

void MainMenus::showSortOrder(bool departments)
{
    (departments ? byDepartmentEntry_ : byOnlineEntry_)->setChecked(true);
}

void MainMenus::sortBy(bool departments)
{
    // The sort order is stored per login id as "1" or "0" before the view switches.
    core_.settings().SetSetting(core_.state().LoginID, QStringLiteral("SORTGROUP"),
                                departments ? QStringLiteral("1") : QStringLiteral("0"));
    window_.showDepartmentView(departments);
}

void MainMenus::runCommand(Command command, const QStringList& ids)
{
    auto it = handlers_.find(command);
    if (it == handlers_.end())
        return;
    // Voice and video with more than one id show a warning. This test comes before the empty test,
    // so 2 ids produce a warning and 0 ids return silently.
    if ((command == Command::Voice || command == Command::Video) && ids.size() > 1) {
        window_.showBox(UserNotices::BoxKind::Warning,
                        QStringLiteral("You can only select one user to start a voice or video conversation."));
        return;
    }
    if (ids.isEmpty() && command != Command::History && command != Command::AvWizard)
        return;
    it->second(ids);
}

void MainMenus::pickAndRun(Command command)
{
    // No picker opens while signed out. The chosen ids still pass through runCommand, which
    // repeats its checks.
    if (!core_.state().SignedIn)
        return;
    picker_(&window_.window, QStringLiteral("Select Users"),
            [this, command](const QStringList& ids) { runCommand(command, ids); });
}

QStringList MainMenus::selectedUserId() const
{
    TreeNode* n = currentNode(menuSource_);
    // The list is empty when no node is current or the node has no user, such as a group.
    // runCommand then does nothing.
    return n && n->user ? QStringList{n->user->UserLog} : QStringList{};
}

QStringList MainMenus::selectedGroupIds() const
{
    QStringList ids;
    // Only direct children that are users are collected; users inside nested subgroups are not.
    if (TreeNode* n = currentNode(menuSource_))
        for (const auto& c : n->children)
            if (c->user)
                ids.append(c->user->UserLog);
    return ids;
}

QMenu* MainMenus::popupFor(QTreeView* tree, const QModelIndex& index, bool show)
{
    auto* model = tree ? qobject_cast<ContactTreeModel*>(tree->model()) : nullptr;
    TreeNode* n = model ? model->nodeAt(index) : nullptr;
    if (!n)
        return nullptr;
    // Making the clicked node current lets selectedUserId, selectedGroupIds and the delete and
    // info handlers read it later when an entry fires.
    tree->setCurrentIndex(index);
    menuSource_ = tree;
    QMenu* menu = groupMenu_;
    // Only top-level nodes, which have no parent, get the group menu. Every node with a parent
    // gets the user menu, with Delete visible only directly under the contacts or recent root.
    if (n->parent) {
        deleteContactEntry_->setVisible(n->parent->kind == RootKind::ContactsRoot ||
                                        n->parent->kind == RootKind::RecentRoot);
        menu = userMenu_;
    }
    if (show)
        menu->popup(tree->viewport()->mapToGlobal(tree->visualRect(index).center()));
    return menu;
}

void MainMenus::N15Click()
{
    if (!core_.state().SignedIn)
        return;
    picker_(&window_.window, QStringLiteral("Add My Contact"), [this](const QStringList& ids) {
        // The picker does not block, so signed-in is checked again when the ids arrive, because
        // the user may have signed out meanwhile.
        if (core_.state().SignedIn && !ids.isEmpty())
            core_.trees().addContacts(ids);
    });
}

void MainMenus::nDelClick()
{
    // No node kind is checked here; the entry is reachable only where popupFor left it visible.
    if (TreeNode* n = currentNode(menuSource_))
        core_.trees().deleteContact(n);
}

void MainMenus::NpasswdClick()
{
    // The password mode gets no user.
    auto* dlg = new TfrmUser(core_, TfrmUser::Mode::Password, nullptr, &window_.window);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

void MainMenus::NDetailClick()
{
    // Own details need both the right and a local user.
    if (!core_.notices().allowed(Right::OwnDetails))
        return;
    TUser* me = core_.trees().localUser();
    if (!me)
        return;
    auto* dlg = new TfrmUser(core_, TfrmUser::Mode::OwnDetails, me, &window_.window);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

void MainMenus::nInfoClick()
{
    TreeNode* n = currentNode(menuSource_);
    if (!n || !n->user)
        return;
    auto* dlg = new TfrmUser(core_, TfrmUser::Mode::View, n->user, &window_.window);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

void MainMenus::nMSettingClick()
{
    QMainWindow& window = window_.window;
    auto* dlg = new TfrmSetting(core_, &window);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &TfrmSetting::topWindowChanged, this, [&window](bool top) {
        // Changing window flags on a visible window hides it in Qt, so it is shown again if it was
        // visible. The lambda captures the window by reference, and the dialog is its child.
        const bool visible = window.isVisible();
        window.setWindowFlag(Qt::WindowStaysOnTopHint, top);
        if (visible)
            window.show();
    });
    dlg->open();
}

void MainMenus::nHideClick()
{
    // Toggles between hiding the window and the owner's show-from-tray path.
    if (window_.window.isVisible())
        window_.window.hide();
    else
        window_.showFromTray();
}

} // namespace oskel::client::ui
