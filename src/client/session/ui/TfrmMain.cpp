/*
 * Builds the main window: a stacked widget holding a contact page (own status header and tree
 * tabs) and a sign-in page, plus the tray icon and its blinker. Menus live in MainMenus, which
 * gets callbacks into this window. The window reacts to the core's signals for sign-in state, own
 * status, connection and caption. Sign-in runs through one TfrmLog at a time, held in
 * signInDialog_; its finished signal either hands the request to the core after confirmUnsent or
 * restores the sign-in button. Closing only hides the window unless N30Click has set reallyClose_.
 * The geometry is saved on non-spontaneous hides and restored on non-spontaneous shows.
 */
#include "client/session/ui/TfrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/session/ContactTreeModel.h"
#include "client/session/ContactTrees.h"
#include "client/session/OwnPresence.h"
#include "client/session/SessionTexts.h"
#include "client/session/SettingsStore.h"
#include "client/session/TreeNode.h"
#include "client/session/ui/MessageBoxes.h"
#include "client/session/ui/Pictures.h"
#include "client/session/ui/TfrmLog.h"

namespace oskel::client::ui {

namespace {

QString text(const char* key)
{
    // Looks up a text shown to the user by its key in SessionTexts, for example "s_log" for the
    // sign-in button.
    return SessionTexts::text(QString::fromLatin1(key));
}

} // namespace

TfrmMain::TfrmMain(TdmMain& core, QWidget* parent) : QMainWindow(parent), core_(core)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Oskel Client"));
    setWindowIcon(Pictures::appIcon());
    // The minimum and start sizes give the narrow, tall contact list room before any saved
    // geometry is restored.
    setMinimumSize(215, 470);
    resize(230, 520);
    // Where the user left it, also after a restart.
    restoreGeometry(QByteArray::fromBase64(
        core_.settings().GetSetting(QString(), QStringLiteral("MAINWINDOW"), QString()).toLatin1()));

    // All three tree models get the same picture list, which they index by the tree icon number.
    for (ContactTreeModel* m : {&core_.trees().tvAll(), &core_.trees().tvActive(), &core_.trees().tvMyGroup()})
        m->setIcons(Pictures::treeIcons());

    buildPages();
    // Created after buildPages and before the first showSignedIn, which calls menus_->setSignedIn.
    // Each callback routes one menu action back into this window.
    menus_ = new MainMenus(
        core_, {.window = *this,
                .signIn = [this] { btnLoginClick(Origin::User); },
                .signOut = [this] { N11Click(); },
                .exit = [this] { N30Click(); },
                .showFromTray = [this] { showFromTray(); },
                .showDepartmentView = [this](bool departments) { showDepartmentView(departments); },
                .showBox = [this](UserNotices::BoxKind kind, const QString& boxText) { showBox(kind, boxText); }});
    // The status menu opens just below the status button, with its top left corner at the button's
    // bottom left.
    connect(statusButton_, &QPushButton::clicked, this,
            [this] { statusMenu()->popup(statusButton_->mapToGlobal(QPoint(0, statusButton_->height()))); });
    statusPicture_->installEventFilter(this); // a click on the picture opens the menu too
    statusPicture_->setCursor(Qt::PointingHandCursor);
    buildTray();

    connect(&core_.notices(), &UserNotices::boxRequested, this, &TfrmMain::showBox);
    // Two handlers for the same signal: showSignedIn switches the page and the menus, and
    // showConnection updates the status bar note.
    connect(&core_.events(), &SessionEvents::signedInChanged, this, &TfrmMain::showSignedIn);
    connect(&core_.events(), &SessionEvents::signedInChanged, this, &TfrmMain::showConnection);
    connect(&core_, &TdmMain::signInPageRequested, this, &TfrmMain::showSignInPage);
    connect(&core_.ownPresence(), &OwnPresence::myStatusShown, this, &TfrmMain::myStatusShown);
    connect(&core_, &TdmMain::captionChanged, this, &QWidget::setWindowTitle);
    connect(&core_, &TdmMain::hideMainWindowRequested, this, &QWidget::hide);
    connect(&core_, &TdmMain::departmentViewChosen, this, &TfrmMain::showDepartmentView);
    // After a drop back to Disconnected while no sign-in dialog is open, the sign-in button
    // becomes usable again.
    connect(&core_, &TdmMain::connectionStateChanged, this, [this](TdmMain::ConnectionState s) {
        if (s == TdmMain::ConnectionState::Disconnected && !signInDialog_) {
            signInButton_->setText(text("s_log"));
            signInButton_->setEnabled(true);
        }
    });
    // A failed interactive connect: the dialog opens again, with the connection panel,
    // once the error box has been answered.
    connect(&core_, &TdmMain::connectFailed, this, [this] {
        // When a message box is the active modal widget, reopening the dialog waits until that box
        // is answered; with no box, the dialog reopens at once.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box)
            connect(box, &QDialog::finished, this, [this] { btnLoginClick(Origin::ConnectFailure); });
        else
            btnLoginClick(Origin::ConnectFailure);
    });

    // A TOPWIN setting of "1" keeps the window above others.
    if (core_.settings().GetSetting(QString(), QStringLiteral("TOPWIN"), QStringLiteral("0")) == QLatin1String("1"))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Starts signed out, on the sign-in page.
    showSignedIn(false);
    showSignInPage();
}

TfrmMain::~TfrmMain() = default;

ContactTreeView* TfrmMain::makeTree(ContactTreeModel& model, const char* name)
{
    auto* tree = new ContactTreeView(model);
    tree->setObjectName(QString::fromLatin1(name));
    // A right click on empty space gives no menu. Over an item, the menu from MainMenus opens at
    // the click point, mapped from viewport coordinates to screen coordinates.
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
        const QModelIndex index = tree->indexAt(pos);
        if (!index.isValid())
            return;
        if (QMenu* menu = popupFor(tree, index, false))
            menu->popup(tree->viewport()->mapToGlobal(pos));
    });
    // A double click opens a message to the user in that row; see treeDoubleClick.
    connect(tree, &QAbstractItemView::doubleClicked, this, &TfrmMain::treeDoubleClick);
    return tree;
}

void TfrmMain::buildPages()
{
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("Notebook1"));

    auto* contactPage = new QWidget;
    auto* header = new QWidget(contactPage);
    statusPicture_ = new QLabel(header);
    statusPicture_->setObjectName(QStringLiteral("imStatus"));
    statusPicture_->setFixedSize(32, 32);
    statusButton_ = new QPushButton(header);
    statusButton_->setObjectName(QStringLiteral("btnState"));
    statusButton_->setFlat(true);
    statusButton_->setStyleSheet(QStringLiteral("text-align: left; font-weight: bold;"));
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(4, 4, 4, 4);
    hl->addWidget(statusPicture_);
    hl->addWidget(statusButton_, 1);

    tabs_ = new QTabWidget(contactPage);
    tabs_->setObjectName(QStringLiteral("PageControl1"));
    tabs_->setTabPosition(QTabWidget::West);
    // The Contacts tab shows tvMyGroup. The All tab stacks the department tree (tvAll) and the
    // online tree (tvActive), and showDepartmentView chooses which of the two is shown.
    contactsTree_ = makeTree(core_.trees().tvMyGroup(), "tvMyGroup");
    departmentTree_ = makeTree(core_.trees().tvAll(), "tvAll");
    onlineTree_ = makeTree(core_.trees().tvActive(), "tvActive");
    allStack_ = new QStackedWidget;
    allStack_->addWidget(departmentTree_);
    allStack_->addWidget(onlineTree_);
    tabs_->addTab(contactsTree_, QStringLiteral("Contacts"));
    tabs_->addTab(allStack_, QStringLiteral("All"));
    // The All tab is shown first.
    tabs_->setCurrentIndex(1);

    auto* vl = new QVBoxLayout(contactPage);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(0);
    vl->addWidget(header);
    vl->addWidget(tabs_, 1);

    auto* signInPage = new QWidget;
    signInButton_ = new QPushButton(text("s_log"), signInPage);
    signInButton_->setObjectName(QStringLiteral("btnLogin"));
    connect(signInButton_, &QPushButton::clicked, this, [this] { btnLoginClick(Origin::User); });
    auto* sl = new QVBoxLayout(signInPage);
    auto* logo = new QLabel(signInPage);
    logo->setPixmap(Pictures::appIcon().pixmap(64, 64));
    logo->setAlignment(Qt::AlignCenter);
    sl->addStretch();
    sl->addWidget(logo);
    sl->addWidget(signInButton_);
    sl->addStretch(2);

    // Index 0 is the contact page and index 1 the sign-in page; showSignedIn, showSignInPage and
    // currentPage depend on this order.
    pages_->addWidget(contactPage);
    pages_->addWidget(signInPage);
    setCentralWidget(pages_);
}

void TfrmMain::buildTray()
{
    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName(QStringLiteral("CoolTrayIcon1"));
    tray_->setToolTip(QStringLiteral("Oskel Client"));
    tray_->setContextMenu(trayMenu());
    // The blinker is given showFromTray as its callback.
    blinker_ = new TrayBlinker(*tray_, *this, core_.notices(), [this] { showFromTray(); });
    tray_->show();
}

void TfrmMain::registerCommand(Command command, Handler handler)
{
    menus_->registerCommand(command, std::move(handler));
    // Re-applies the current sign-in state so the menus also cover the newly registered command.
    showSignedIn(core_.state().SignedIn);
}

void TfrmMain::setDropHandler(std::function<void(const QString&, const QStringList&)> handler)
{
    // The same handler goes to all three trees.
    for (ContactTreeView* t : {departmentTree_, onlineTree_, contactsTree_})
        t->setDropHandler(handler);
}

void TfrmMain::setDecoration(std::function<QString(const QString&)> decoration)
{
    for (ContactTreeView* t : {departmentTree_, onlineTree_, contactsTree_})
        t->setDecoration(decoration);
}

void TfrmMain::setAttention(std::function<bool()> pending, std::function<void()> answer)
{
    blinker_->setAttention(std::move(pending), std::move(answer));
}

void TfrmMain::start()
{
    SettingsStore& s = core_.settings();
    // Signing in at start needs a last user id whose AUTOLOG and REMPASSWD are both "1"; otherwise
    // the window stays on the sign-in page.
    const QString last = s.GetSetting(QString(), QStringLiteral("USERID"), QString());
    if (last.trimmed().isEmpty())
        return;
    if (s.GetSetting(last, QStringLiteral("AUTOLOG"), QStringLiteral("0")) == QLatin1String("1") &&
        s.GetSetting(last, QStringLiteral("REMPASSWD"), QStringLiteral("0")) == QLatin1String("1"))
        btnLoginClick(Origin::Start);
}

void TfrmMain::btnLoginClick(Origin origin)
{
    // Only one sign-in dialog at a time: a second request brings the open one to the front.
    if (signInDialog_) {
        signInDialog_->raise();
        signInDialog_->activateWindow();
        return;
    }
    showSignInPage();
    // Maps the origin to the dialog's tag. Origin::User and any origin not listed become ByUser.
    const TfrmLog::Tag tag = origin == Origin::SignOut          ? TfrmLog::BySignOut
                             : origin == Origin::Start          ? TfrmLog::AtStart
                             : origin == Origin::ConnectFailure ? TfrmLog::AfterConnectFailure
                                                                : TfrmLog::ByUser;
    // The button stays disabled, and the core is told a dialog is open, until finished fires.
    signInButton_->setEnabled(false);
    core_.setSignInDialogOpen(true);
    signInDialog_ = new TfrmLog(core_, tag, this);
    signInDialog_->setAttribute(Qt::WA_DeleteOnClose);
    TfrmLog* dlg = signInDialog_;
    // dlg is captured so the lambda reaches this very dialog even after signInDialog_ has been
    // cleared.
    connect(dlg, &QDialog::finished, this, [this, dlg](int result) {
        core_.setSignInDialogOpen(false);
        if (result == QDialog::Accepted) {
            signInButton_->setText(text("s_signing"));
            // repaint draws the new text at once, before the core's sign-in runs.
            signInButton_->repaint();
            const SignInRequest request = dlg->request();
            // Cleared before confirmUnsent, so boxParent no longer aims the confirm box at this
            // dialog and a later btnLoginClick can open a new one.
            signInDialog_ = nullptr;
            // Declining the unsent-messages question restores the button without signing in.
            confirmUnsent([this, request] { core_.signIn(request); },
                          [this] {
                              signInButton_->setText(text("s_log"));
                              signInButton_->setEnabled(true);
                          });
        } else {
            signInButton_->setText(text("s_log"));
            signInButton_->setEnabled(true);
        }
    });
    dlg->open();
}

void TfrmMain::N11Click()
{
    // Signs out, and reopens the dialog tagged BySignOut, only after any unsent messages have been
    // confirmed away.
    confirmUnsent([this] {
        core_.signOut();
        btnLoginClick(Origin::SignOut);
    });
}

void TfrmMain::confirmUnsent(std::function<void()> go, std::function<void()> declined)
{
    // Without an unsentCount_ callback, nothing counts as unsent and go runs at once.
    const int unsent = unsentCount_ ? unsentCount_() : 0;
    if (unsent == 0) {
        go();
        return;
    }
    // One unsent message gets the singular text; for example, 3 gives "3 conversation windows hold
    // messages…".
    const QString question = unsent == 1 ? QStringLiteral("A conversation window holds a message you have not sent. "
                                                          "Close it anyway?")
                                         : QStringLiteral("%1 conversation windows hold messages you have not sent. "
                                                          "Close them anyway?")
                                               .arg(unsent);
    // The box is parented by boxParent so it shows above whatever is on top. declined may be
    // empty, and a No answer then does nothing.
    MessageBoxes::show(boxParent(), UserNotices::BoxKind::Confirm, question,
                       [go = std::move(go), declined = std::move(declined)](bool yes) {
                           if (yes)
                               go();
                           else if (declined)
                               declined();
                       });
}

void TfrmMain::showConnection(bool signedIn)
{
    if (!signedIn) {
        // Lost: the client signs in again by itself; signed out by hand or sent away, it does not.
        connectionLost_ = !core_.state().StayOffline;
        if (connectionLost_)
            statusBar()->showMessage(QStringLiteral("Connection to the server lost; trying again..."));
        else
            statusBar()->clearMessage();
        return;
    }
    // "Connected again." shows for 10 seconds, and only after a lost connection; a plain sign-in
    // clears the bar.
    if (connectionLost_)
        statusBar()->showMessage(QStringLiteral("Connected again."), 10000);
    else
        statusBar()->clearMessage();
    connectionLost_ = false;
}

QString TfrmMain::connectionNote() const
{
    return statusBar()->currentMessage();
}

void TfrmMain::N30Click()
{
    // Set before close() so that closeEvent accepts the close instead of hiding the window.
    reallyClose_ = true;
    core_.signOut();
    tray_->hide();
    close();
    // Emitted last, after the sign-out and after close() has saved the geometry.
    emit exitRequested();
}

int TfrmMain::currentPage() const
{
    return pages_->currentIndex();
}

QAction* TfrmMain::action(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

void TfrmMain::showSignedIn(bool signedIn)
{
    menus_->setSignedIn(signedIn);
    if (signedIn) {
        pages_->setCurrentIndex(0);
        signInButton_->setText(text("s_log"));
        signInButton_->setEnabled(true);
    }
}

void TfrmMain::showSignInPage()
{
    pages_->setCurrentIndex(1);
    if (!signInDialog_ && core_.connectionState() == TdmMain::ConnectionState::Disconnected) {
        signInButton_->setText(text("s_log"));
        signInButton_->setEnabled(true);
    }
}

void TfrmMain::myStatusShown(const QString& status, bool woman)
{
    // Uses the login name when it is set and the login id otherwise; the button then reads, for
    // example, "u1(Online)".
    const QString name = core_.state().LoginName.isEmpty() ? core_.state().LoginID : core_.state().LoginName;
    statusButton_->setText(name + QLatin1Char('(') + status + QLatin1Char(')'));
    // The tooltip names the user and status only while signed in.
    tray_->setToolTip(core_.state().SignedIn ? QStringLiteral("Oskel Client - %1 (%2)").arg(name, status)
                                             : QStringLiteral("Oskel Client"));
    statusPicture_->setPixmap(Pictures::ownPicture(status, woman).pixmap(32, 32));
    blinker_->showStatus(status);
    menus_->showStatus(status, woman);
}

void TfrmMain::showDepartmentView(bool departments)
{
    allStack_->setCurrentWidget(departments ? departmentTree_ : onlineTree_);
    menus_->showSortOrder(departments);
}

void TfrmMain::showFromTray()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

QMenu* TfrmMain::popupFor(QTreeView* tree, const QModelIndex& index, bool show)
{
    return menus_->popupFor(tree, index, show);
}

void TfrmMain::treeDoubleClick(const QModelIndex& index)
{
    // Rows without a user id do nothing on a double click.
    const QString id = index.data(ContactTreeModel::UserIdRole).toString();
    if (!id.isEmpty())
        menus_->runCommand(Command::SendMessage, {id});
}

void TfrmMain::selectUser(const QString& userId)
{
    TUser* u = core_.trees().findUser(userId);
    if (!u)
        return;
    // Searches the tree on the current tab: Contacts, or whichever of the two All trees is shown.
    QTreeView* tree = tabs_->currentIndex() == 0 ? contactsTree_ : static_cast<QTreeView*>(allStack_->currentWidget());
    auto* m = qobject_cast<ContactTreeModel*>(tree->model());
    // A user can sit in several nodes. The first node whose parent, or the node itself when it has
    // no parent, is one of this model's roots is selected and scrolled into view.
    for (TreeNode* n : u->nodes) {
        const TreeNode* root = n->parent ? n->parent : n;
        bool mine = false;
        for (const auto& r : m->roots())
            mine = mine || r.get() == root;
        if (!mine)
            continue;
        const QModelIndex i = m->indexOf(n);
        tree->setCurrentIndex(i);
        tree->scrollTo(i);
        break;
    }
    // The window comes forward even when no node matched.
    showFromTray();
}

QWidget* TfrmMain::boxParent() const
{
    // Prefers the active modal widget, then the open sign-in dialog, then this window, so boxes
    // appear above whatever is on top.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (signInDialog_)
        return signInDialog_;
    return const_cast<TfrmMain*>(this);
}

void TfrmMain::showBox(UserNotices::BoxKind kind, const QString& boxText)
{
    MessageBoxes::show(boxParent(), kind, boxText);
}

void TfrmMain::keepGeometry()
{
    // The geometry is kept as base64 text under MAINWINDOW, the form the constructor and showEvent
    // read back.
    core_.settings().SetSetting(QString(), QStringLiteral("MAINWINDOW"), QString::fromLatin1(saveGeometry().toBase64()));
}

void TfrmMain::hideEvent(QHideEvent* event)
{
    // Only hides made by the program, such as hiding to the tray, save the geometry; spontaneous
    // ones come from the window system.
    if (!event->spontaneous())
        keepGeometry();
    QMainWindow::hideEvent(event);
}

void TfrmMain::showEvent(QShowEvent* event)
{
    // Shown again from the tray: where it was, whatever the window manager would choose.
    if (!event->spontaneous())
        restoreGeometry(QByteArray::fromBase64(
            core_.settings().GetSetting(QString(), QStringLiteral("MAINWINDOW"), QString()).toLatin1()));
    QMainWindow::showEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == statusPicture_ && event->type() == QEvent::MouseButtonRelease) {
        statusMenu()->popup(statusPicture_->mapToGlobal(QPoint(0, statusPicture_->height())));
        // The click is consumed, so the label does no further handling of it.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (reallyClose_) {
        keepGeometry();
        event->accept();
        return;
    }
    // The client lives on in the tray; without a tray it stays in the task bar.
    event->ignore();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimizing while a tray is available hides the window. The hide is queued so it runs after
    // the state change has been fully handled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

} // namespace oskel::client::ui
