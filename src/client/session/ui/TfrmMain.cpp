#include "client/session/ui/TfrmMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "client/session/ContactTreeModel.h"
#include "client/session/ContactTrees.h"
#include "client/session/OwnPresence.h"
#include "client/session/Presence.h"
#include "client/session/SessionTexts.h"
#include "client/session/SettingsStore.h"
#include "client/session/TreeNode.h"
#include "client/session/ui/MessageBoxes.h"
#include "client/session/ui/Pictures.h"
#include "client/session/ui/TfrmLog.h"
#include "client/session/ui/TfrmSelUser.h"
#include "client/session/ui/TfrmSetting.h"
#include "client/session/ui/TfrmUser.h"

namespace oskel::client::ui {

using protocol::Right;

namespace {

QString text(const char* key)
{
    return SessionTexts::text(QString::fromLatin1(key));
}

const QString kStatuses[] = {Presence::Online, Presence::Busy, Presence::Away, Presence::NotAvailable,
                             Presence::Invisible};

// Draws the text a later part wants after a user node (unread counts).
class DecorationDelegate : public QStyledItemDelegate {
public:
    DecorationDelegate(std::function<QString(const QString&)>* decoration, QObject* parent)
        : QStyledItemDelegate(parent), decoration_(decoration)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!*decoration_)
            return;
        const QString id = index.data(ContactTreeModel::UserIdRole).toString();
        if (!id.isEmpty())
            option->text += (*decoration_)(id);
    }

private:
    std::function<QString(const QString&)>* decoration_;
};

// A tree that takes files dropped on a user node.
class ContactTreeView : public QTreeView {
public:
    ContactTreeView(std::function<void(const QString&, const QStringList&)>* handler, QWidget* parent)
        : QTreeView(parent), handler_(handler)
    {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDropIndicatorShown(false);
    }

protected:
    QString userAt(const QPoint& pos) const { return indexAt(pos).data(ContactTreeModel::UserIdRole).toString(); }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (*handler_ && e->mimeData()->hasUrls())
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (*handler_ && e->mimeData()->hasUrls() && !userAt(e->position().toPoint()).isEmpty())
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dropEvent(QDropEvent* e) override
    {
        const QString id = userAt(e->position().toPoint());
        if (!*handler_ || id.isEmpty())
            return e->ignore();
        QStringList files;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile())
                files.append(u.toLocalFile());
        if (files.isEmpty())
            return e->ignore();
        e->acceptProposedAction();
        (*handler_)(id, files);
    }

private:
    std::function<void(const QString&, const QStringList&)>* handler_;
};

} // namespace

TfrmMain::TfrmMain(TdmMain& core, QWidget* parent) : QMainWindow(parent), core_(core)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tavro Client"));
    setWindowIcon(Pictures::appIcon());
    setMinimumSize(215, 470);
    resize(230, 520);

    for (ContactTreeModel* m : {&core_.trees().tvAll(), &core_.trees().tvActive(), &core_.trees().tvMyGroup()})
        m->setIcons(Pictures::treeIcons());

    picker_ = [this](QWidget* parentWidget, const QString& caption, std::function<void(QStringList)> done) {
        auto* dlg = new TfrmSelUser(core_, parentWidget);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setWindowTitle(caption);
        connect(dlg, &QDialog::accepted, dlg, [dlg, done] { done(dlg->checkedIds()); });
        dlg->open();
    };

    buildPages();
    buildMenus();

    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName(QStringLiteral("CoolTrayIcon1"));
    tray_->setToolTip(QStringLiteral("Oskel Client"));
    tray_->setContextMenu(trayMenu_);
    tray_->setIcon(Pictures::trayIcon(Presence::trayIcon(Presence::Offline)));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            trayDoubleClicked();
    });
    tray_->show();
    tmTray_.setInterval(1000);
    connect(&tmTray_, &QTimer::timeout, this, &TfrmMain::trayTick);
    blink_.setInterval(500);
    connect(&blink_, &QTimer::timeout, this, [this] { tray_->setIcon(Pictures::messageFrame(blinkFrame_++)); });
    tmNotify_.setInterval(5000);
    connect(&tmNotify_, &QTimer::timeout, this, [this] {
        if (!blink_.isActive()) {
            tmNotify_.stop();
            return;
        }
        QApplication::alert(this);
        core_.notices().sound(QStringLiteral("Sent.wav"));
    });

    connect(&core_.notices(), &UserNotices::boxRequested, this, &TfrmMain::showBox);
    connect(&core_.events(), &SessionEvents::signedInChanged, this, &TfrmMain::SetSignedIn);
    connect(&core_, &TdmMain::signInPageRequested, this, &TfrmMain::showSignInPage);
    connect(&core_.ownPresence(), &OwnPresence::myStatusShown, this, &TfrmMain::myStatusShown);
    connect(&core_, &TdmMain::captionChanged, this, &QWidget::setWindowTitle);
    connect(&core_, &TdmMain::hideMainWindowRequested, this, &QWidget::hide);
    connect(&core_, &TdmMain::departmentViewChosen, this, &TfrmMain::showDepartmentView);
    connect(&core_, &TdmMain::connectionStateChanged, this, [this](TdmMain::ConnectionState s) {
        if (s == TdmMain::ConnectionState::Disconnected && !log_) {
            btnLogin_->setText(text("s_log"));
            btnLogin_->setEnabled(true);
        }
    });
    // A failed interactive connect: the dialog opens again, with the connection panel,
    // once the error box has been answered.
    connect(&core_, &TdmMain::connectFailed, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box)
            connect(box, &QDialog::finished, this, [this] { btnLoginClick(Origin::ConnectFailure); });
        else
            btnLoginClick(Origin::ConnectFailure);
    });

    if (core_.settings().GetSetting(QString(), QStringLiteral("TOPWIN"), QStringLiteral("0")) == QLatin1String("1"))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    SetSignedIn(false);
    showSignInPage();
}

TfrmMain::~TfrmMain() = default;

QTreeView* TfrmMain::makeTree(ContactTreeModel& model, const char* name)
{
    auto* tree = new ContactTreeView(&dropHandler_, nullptr);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setModel(&model);
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setIconSize(QSize(20, 20));
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setItemDelegate(new DecorationDelegate(&decoration_, tree));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&model, &QAbstractItemModel::modelReset, tree, &QTreeView::expandAll);
    connect(&model, &QAbstractItemModel::rowsInserted, tree, [tree](const QModelIndex& parent) {
        if (!parent.isValid())
            tree->expandAll();
    });
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this, tree](const QPoint& p) { treeContextMenu(tree, p); });
    connect(tree, &QAbstractItemView::doubleClicked, this, &TfrmMain::treeDoubleClick);
    tree->expandAll();
    return tree;
}

void TfrmMain::buildPages()
{
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("Notebook1"));

    auto* contactPage = new QWidget;
    auto* header = new QWidget(contactPage);
    imStatus_ = new QLabel(header);
    imStatus_->setObjectName(QStringLiteral("imStatus"));
    imStatus_->setFixedSize(32, 32);
    btnState_ = new QPushButton(header);
    btnState_->setObjectName(QStringLiteral("btnState"));
    btnState_->setFlat(true);
    btnState_->setStyleSheet(QStringLiteral("text-align: left; font-weight: bold;"));
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(4, 4, 4, 4);
    hl->addWidget(imStatus_);
    hl->addWidget(btnState_, 1);

    tabs_ = new QTabWidget(contactPage);
    tabs_->setObjectName(QStringLiteral("PageControl1"));
    tabs_->setTabPosition(QTabWidget::West);
    tvMyGroup_ = makeTree(core_.trees().tvMyGroup(), "tvMyGroup");
    tvAll_ = makeTree(core_.trees().tvAll(), "tvAll");
    tvActive_ = makeTree(core_.trees().tvActive(), "tvActive");
    allStack_ = new QStackedWidget;
    allStack_->addWidget(tvAll_);
    allStack_->addWidget(tvActive_);
    tabs_->addTab(tvMyGroup_, QStringLiteral("Contacts"));
    tabs_->addTab(allStack_, QStringLiteral("All"));
    tabs_->setCurrentIndex(1);

    auto* vl = new QVBoxLayout(contactPage);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(0);
    vl->addWidget(header);
    vl->addWidget(tabs_, 1);

    auto* signInPage = new QWidget;
    btnLogin_ = new QPushButton(text("s_log"), signInPage);
    btnLogin_->setObjectName(QStringLiteral("btnLogin"));
    connect(btnLogin_, &QPushButton::clicked, this, [this] { btnLoginClick(Origin::User); });
    auto* sl = new QVBoxLayout(signInPage);
    auto* logo = new QLabel(signInPage);
    logo->setPixmap(Pictures::appIcon().pixmap(64, 64));
    logo->setAlignment(Qt::AlignCenter);
    sl->addStretch();
    sl->addWidget(logo);
    sl->addWidget(btnLogin_);
    sl->addStretch(2);

    pages_->addWidget(contactPage);
    pages_->addWidget(signInPage);
    setCentralWidget(pages_);
}

void TfrmMain::buildMenus()
{
    auto add = [this](QMenu* menu, const char* name, const QString& caption, auto slot, bool signedInOnly = true) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        if (signedInOnly)
            signedInOnly_.append(a);
        return a;
    };
    auto command = [this](QMenu* menu, const char* name, const QString& caption, Command c, auto slot) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setVisible(false);
        a->setEnabled(false);
        connect(a, &QAction::triggered, this, slot);
        commandActions_[c].append(a);
        return a;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(
        file, "nSignIn", QStringLiteral("Sign In"), [this] { btnLoginClick(Origin::User); }, false);
    add(file, "nSignOut", QStringLiteral("Sign Out"), &TfrmMain::N11Click);
    myStatusMenu_ = file->addMenu(QStringLiteral("My Status"));
    myStatusMenu_->menuAction()->setObjectName(QStringLiteral("nMyStatus"));
    signedInOnly_.append(myStatusMenu_->menuAction());
    fillStatusMenu(myStatusMenu_);
    file->addSeparator();
    add(file, "nPasswd", QStringLiteral("Change Password"), &TfrmMain::NpasswdClick);
    add(file, "nDetail", QStringLiteral("View Change My Details"), &TfrmMain::NDetailClick);
    file->addSeparator();
    add(
        file, "nClose", QStringLiteral("Close"), [this] { hide(); }, false);

    QMenu* act = menuBar()->addMenu(QStringLiteral("&Action"));
    command(act, "nMSendMsg", QStringLiteral("Send an Instant Message..."), Command::SendMessage,
            [this] { pickAndRun(Command::SendMessage); });
    command(act, "nMSendFile", QStringLiteral("Send a File or Photo..."), Command::SendFile, [this] {
        if (core_.notices().allowed(Right::File))
            pickAndRun(Command::SendFile);
    });
    command(act, "nMAudio", QStringLiteral("Start a Voice Conversation..."), Command::Voice,
            [this] { pickAndRun(Command::Voice); });
    command(act, "nMVideo", QStringLiteral("Start a Video Conversation..."), Command::Video,
            [this] { pickAndRun(Command::Video); });
    command(act, "nMBcMsg", QStringLiteral("Broadcast a Message..."), Command::Broadcast, [this] {
        if (core_.notices().allowed(Right::Broadcast))
            pickAndRun(Command::Broadcast);
    });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    add(tools, "nAddContact", QStringLiteral("Add My Contact"), &TfrmMain::N15Click);
    QMenu* sort = tools->addMenu(QStringLiteral("Sort Contact By"));
    signedInOnly_.append(sort->menuAction());
    auto* sortGroup = new QActionGroup(this);
    QAction* byDept = add(sort, "nSortGroup", QStringLiteral("Departments"), [this] {
        core_.settings().SetSetting(core_.state().LoginID, QStringLiteral("SORTGROUP"), QStringLiteral("1"));
        showDepartmentView(true);
    });
    QAction* byOnline = add(sort, "nSortOnline", QStringLiteral("Online/Offline"), [this] {
        core_.settings().SetSetting(core_.state().LoginID, QStringLiteral("SORTGROUP"), QStringLiteral("0"));
        showDepartmentView(false);
    });
    for (QAction* a : {byDept, byOnline}) {
        a->setCheckable(true);
        sortGroup->addAction(a);
    }
    byDept->setChecked(true);
    command(tools, "nHistory", QStringLiteral("Message History"), Command::History,
            [this] { runCommand(Command::History, {}); });
    command(tools, "nAV", QStringLiteral("Audio and Video Tuning Wizard..."), Command::AvWizard,
            [this] { runCommand(Command::AvWizard, {}); });
    add(tools, "nMSetting", QStringLiteral("Options"), &TfrmMain::nMSettingClick);

    statusMenu_ = new QMenu(this);
    statusMenu_->setObjectName(QStringLiteral("pmStatus"));
    fillStatusMenu(statusMenu_);
    connect(btnState_, &QPushButton::clicked, this,
            [this] { statusMenu_->popup(btnState_->mapToGlobal(QPoint(0, btnState_->height()))); });

    userMenu_ = new QMenu(this);
    userMenu_->setObjectName(QStringLiteral("pmUser"));
    auto selectedId = [this] {
        TreeNode* n = selectedNode(menuSource_);
        return n && n->user ? QStringList{n->user->UserLog} : QStringList{};
    };
    command(userMenu_, "nSendMsg", QStringLiteral("Send an Instant Message..."), Command::SendMessage,
            [this, selectedId] { runCommand(Command::SendMessage, selectedId()); });
    command(userMenu_, "nSendFile", QStringLiteral("Send a File or Photo..."), Command::SendFile, [this, selectedId] {
        if (core_.notices().allowed(Right::File))
            runCommand(Command::SendFile, selectedId());
    });
    command(userMenu_, "nAudio", QStringLiteral("Start a Voice Conversation..."), Command::Voice,
            [this, selectedId] { runCommand(Command::Voice, selectedId()); });
    command(userMenu_, "nVideo", QStringLiteral("Start a Video Conversation..."), Command::Video,
            [this, selectedId] { runCommand(Command::Video, selectedId()); });
    add(userMenu_, "nInfo", QStringLiteral("Show User Details"), &TfrmMain::nInfoClick);
    command(userMenu_, "nUserHistory", QStringLiteral("Message history"), Command::History,
            [this, selectedId] { runCommand(Command::History, selectedId()); });
    nDelete_ = add(userMenu_, "nDel", QStringLiteral("Delete My Contact"), &TfrmMain::nDelClick);

    groupMenu_ = new QMenu(this);
    groupMenu_->setObjectName(QStringLiteral("pmGroup"));
    auto childrenIds = [this] {
        TreeNode* n = selectedNode(menuSource_);
        return n ? childIds(n) : QStringList{};
    };
    command(groupMenu_, "nSendDeptMsg", QStringLiteral("Send an Instant Message..."), Command::SendMessage,
            [this, childrenIds] { runCommand(Command::SendMessage, childrenIds()); });
    command(groupMenu_, "nSendDeptFile", QStringLiteral("Send a File or Photo..."), Command::SendFile,
            [this, childrenIds] { runCommand(Command::SendFile, childrenIds()); });
    command(groupMenu_, "nSendDeptBc", QStringLiteral("Broadcast a Message..."), Command::Broadcast,
            [this, childrenIds] { runCommand(Command::Broadcast, childrenIds()); });

    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("pmTray"));
    add(trayMenu_, "nHide", QStringLiteral("Show/Hide"), &TfrmMain::nHideClick, false);
    trayStatusMenu_ = trayMenu_->addMenu(QStringLiteral("My Status"));
    trayStatusMenu_->menuAction()->setObjectName(QStringLiteral("tMyStatus"));
    signedInOnly_.append(trayStatusMenu_->menuAction());
    fillStatusMenu(trayStatusMenu_);
    trayMenu_->addSeparator();
    add(trayMenu_, "nExit", QStringLiteral("Exit"), &TfrmMain::N30Click, false);
}

void TfrmMain::fillStatusMenu(QMenu* menu)
{
    const QString prefix = menu == myStatusMenu_ ? QStringLiteral("n")
                           : menu == statusMenu_ ? QStringLiteral("s")
                                                 : QStringLiteral("t");
    for (const QString& s : kStatuses) {
        QAction* a = menu->addAction(Pictures::statusIcon(s, false), s);
        a->setObjectName(prefix + QString(s).remove(QLatin1Char('/')));
        a->setData(s);
        connect(a, &QAction::triggered, this, [this, s] { chooseStatus(s); });
    }
}

void TfrmMain::registerCommand(Command command, Handler handler)
{
    handlers_[command] = std::move(handler);
    for (QAction* a : commandActions_[command])
        a->setVisible(true);
    SetSignedIn(core_.state().SignedIn);
}

void TfrmMain::setDropHandler(std::function<void(const QString&, const QStringList&)> handler)
{
    dropHandler_ = std::move(handler);
}

void TfrmMain::setDecoration(std::function<QString(const QString&)> decoration)
{
    decoration_ = std::move(decoration);
    for (QTreeView* t : {tvAll_, tvActive_, tvMyGroup_})
        t->viewport()->update();
}

void TfrmMain::start()
{
    SettingsStore& s = core_.settings();
    const QString last = s.GetSetting(QString(), QStringLiteral("USERID"), QString());
    if (last.trimmed().isEmpty())
        return;
    if (s.GetSetting(last, QStringLiteral("AUTOLOG"), QStringLiteral("0")) == QLatin1String("1") &&
        s.GetSetting(last, QStringLiteral("REMPASSWD"), QStringLiteral("0")) == QLatin1String("1"))
        btnLoginClick(Origin::Start);
}

void TfrmMain::btnLoginClick(Origin origin)
{
    if (log_) {
        log_->raise();
        log_->activateWindow();
        return;
    }
    showSignInPage();
    const TfrmLog::Tag tag = origin == Origin::SignOut          ? TfrmLog::BySignOut
                             : origin == Origin::Start          ? TfrmLog::AtStart
                             : origin == Origin::ConnectFailure ? TfrmLog::AfterConnectFailure
                                                                : TfrmLog::ByUser;
    btnLogin_->setEnabled(false);
    core_.setSignInDialogOpen(true);
    log_ = new TfrmLog(core_, tag, this);
    log_->setAttribute(Qt::WA_DeleteOnClose);
    TfrmLog* dlg = log_;
    connect(dlg, &QDialog::finished, this, [this, dlg](int result) {
        core_.setSignInDialogOpen(false);
        if (result == QDialog::Accepted) {
            btnLogin_->setText(text("s_signing"));
            btnLogin_->repaint();
            const SignInRequest request = dlg->request();
            log_ = nullptr;
            core_.signIn(request);
        } else {
            btnLogin_->setText(text("s_log"));
            btnLogin_->setEnabled(true);
        }
    });
    dlg->open();
}

void TfrmMain::N11Click()
{
    core_.signOut();
    btnLoginClick(Origin::SignOut);
}

void TfrmMain::N30Click()
{
    reallyClose_ = true;
    core_.signOut();
    tray_->hide();
    close();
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

void TfrmMain::SetSignedIn(bool signedIn)
{
    for (QAction* a : signedInOnly_)
        a->setEnabled(signedIn);
    action(QStringLiteral("nSignIn"))->setEnabled(!signedIn);
    for (auto& [command, actions] : commandActions_) {
        const bool registered = handlers_.count(command) != 0;
        const bool enabled = registered && (signedIn || command == Command::AvWizard);
        for (QAction* a : actions)
            a->setEnabled(enabled);
    }
    if (signedIn) {
        pages_->setCurrentIndex(0);
        btnLogin_->setText(text("s_log"));
        btnLogin_->setEnabled(true);
    }
}

void TfrmMain::showSignInPage()
{
    pages_->setCurrentIndex(1);
    if (!log_ && core_.connectionState() == TdmMain::ConnectionState::Disconnected) {
        btnLogin_->setText(text("s_log"));
        btnLogin_->setEnabled(true);
    }
}

void TfrmMain::myStatusShown(const QString& status, bool woman)
{
    woman_ = woman;
    shownStatus_ = status;
    const QString name = core_.state().LoginName.isEmpty() ? core_.state().LoginID : core_.state().LoginName;
    btnState_->setText(name + QLatin1Char('(') + status + QLatin1Char(')'));
    imStatus_->setPixmap(Pictures::ownPicture(status, woman).pixmap(32, 32));
    if (!blink_.isActive())
        tray_->setIcon(Pictures::trayIcon(Presence::trayIcon(status)));
    for (QMenu* m : {statusMenu_, myStatusMenu_, trayStatusMenu_})
        for (QAction* a : m->actions()) {
            a->setIcon(Pictures::statusIcon(a->data().toString(), woman));
            a->setCheckable(true);
            a->setChecked(a->data().toString() == status);
        }
}

void TfrmMain::chooseStatus(const QString& status)
{
    core_.ownPresence().chooseStatus(status); // tests SignedIn and the right for "Invisible"
    // A refused choice leaves the check marks where they were.
    myStatusShown(shownStatus_, woman_);
}

void TfrmMain::showDepartmentView(bool departments)
{
    allStack_->setCurrentWidget(departments ? tvAll_ : tvActive_);
    action(departments ? QStringLiteral("nSortGroup") : QStringLiteral("nSortOnline"))->setChecked(true);
}

void TfrmMain::runCommand(Command command, const QStringList& ids)
{
    auto it = handlers_.find(command);
    if (it == handlers_.end())
        return;
    if ((command == Command::Voice || command == Command::Video) && ids.size() > 1) {
        showBox(UserNotices::BoxKind::Warning,
                QStringLiteral("You can only select one user to start vioce/video conversation."));
        return;
    }
    if (ids.isEmpty() && command != Command::History && command != Command::AvWizard)
        return;
    it->second(ids);
}

void TfrmMain::pickAndRun(Command command)
{
    if (!core_.state().SignedIn)
        return;
    picker_(this, QStringLiteral("Select Users"),
            [this, command](const QStringList& ids) { runCommand(command, ids); });
}

void TfrmMain::N15Click()
{
    if (!core_.state().SignedIn)
        return;
    picker_(this, QStringLiteral("Add My Contact"), [this](const QStringList& ids) {
        if (core_.state().SignedIn && !ids.isEmpty())
            core_.trees().addContacts(ids);
    });
}

void TfrmMain::nDelClick()
{
    TreeNode* n = selectedNode(menuSource_);
    if (n)
        core_.trees().deleteContact(n);
}

void TfrmMain::NpasswdClick()
{
    auto* dlg = new TfrmUser(core_, TfrmUser::Mode::Password, nullptr, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

void TfrmMain::NDetailClick()
{
    if (!core_.notices().allowed(Right::OwnDetails))
        return;
    TUser* me = core_.trees().localUser();
    if (!me)
        return;
    auto* dlg = new TfrmUser(core_, TfrmUser::Mode::OwnDetails, me, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

void TfrmMain::nInfoClick()
{
    TreeNode* n = selectedNode(menuSource_);
    if (!n || !n->user)
        return;
    auto* dlg = new TfrmUser(core_, TfrmUser::Mode::View, n->user, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

void TfrmMain::nMSettingClick()
{
    auto* dlg = new TfrmSetting(core_, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &TfrmSetting::topWindowChanged, this, [this](bool top) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, top);
        if (visible)
            show();
    });
    dlg->open();
}

void TfrmMain::nHideClick()
{
    if (isVisible())
        hide();
    else
        showFromTray();
}

void TfrmMain::setAttention(std::function<bool()> pending, std::function<void()> answer)
{
    attentionPending_ = std::move(pending);
    attentionAnswer_ = std::move(answer);
    tmTray_.start();
}

void TfrmMain::trayTick()
{
    if (blink_.isActive() || !attentionPending_ || !attentionPending_())
        return;
    blinkFrame_ = 0;
    tray_->setIcon(Pictures::messageFrame(blinkFrame_++));
    blink_.start();
    tmNotify_.start();
}

void TfrmMain::stopBlinking()
{
    blink_.stop();
    tmNotify_.stop();
    tray_->setIcon(Pictures::trayIcon(Presence::trayIcon(shownStatus_)));
}

void TfrmMain::trayDoubleClicked()
{
    if (!blink_.isActive()) {
        showFromTray();
        return;
    }
    stopBlinking();
    if (attentionAnswer_)
        attentionAnswer_();
}

void TfrmMain::showFromTray()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

ContactTreeModel* TfrmMain::modelOf(QTreeView* tree) const
{
    return tree ? qobject_cast<ContactTreeModel*>(tree->model()) : nullptr;
}

TreeNode* TfrmMain::selectedNode(QTreeView* tree) const
{
    ContactTreeModel* m = modelOf(tree);
    return m ? m->nodeAt(tree->currentIndex()) : nullptr;
}

QStringList TfrmMain::childIds(const TreeNode* root) const
{
    QStringList ids;
    for (const auto& c : root->children)
        if (c->user)
            ids.append(c->user->UserLog);
    return ids;
}

QMenu* TfrmMain::popupFor(QTreeView* tree, const QModelIndex& index, bool show)
{
    ContactTreeModel* m = modelOf(tree);
    TreeNode* n = m ? m->nodeAt(index) : nullptr;
    if (!n)
        return nullptr;
    tree->setCurrentIndex(index);
    menuSource_ = tree;
    QMenu* menu = groupMenu_;
    if (n->parent) {
        nDelete_->setVisible(n->parent->kind == RootKind::ContactsRoot || n->parent->kind == RootKind::RecentRoot);
        menu = userMenu_;
    }
    if (show)
        menu->popup(tree->viewport()->mapToGlobal(tree->visualRect(index).center()));
    return menu;
}

void TfrmMain::treeContextMenu(QTreeView* tree, const QPoint& pos)
{
    const QModelIndex index = tree->indexAt(pos);
    if (!index.isValid())
        return;
    if (QMenu* menu = popupFor(tree, index, false))
        menu->popup(tree->viewport()->mapToGlobal(pos));
}

void TfrmMain::treeDoubleClick(const QModelIndex& index)
{
    const QString id = index.data(ContactTreeModel::UserIdRole).toString();
    if (!id.isEmpty())
        runCommand(Command::SendMessage, {id});
}

void TfrmMain::selectUser(const QString& userId)
{
    TUser* u = core_.trees().findUser(userId);
    if (!u)
        return;
    QTreeView* tree = tabs_->currentIndex() == 0 ? tvMyGroup_ : static_cast<QTreeView*>(allStack_->currentWidget());
    ContactTreeModel* m = modelOf(tree);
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
    showFromTray();
}

QWidget* TfrmMain::boxParent() const
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (log_)
        return log_;
    return const_cast<TfrmMain*>(this);
}

void TfrmMain::showBox(UserNotices::BoxKind kind, const QString& boxText)
{
    MessageBoxes::show(boxParent(), kind, boxText);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (reallyClose_) {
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
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

} // namespace oskel::client::ui
