#pragma once

#include <functional>
#include <map>

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include "client/session/TdmMain.h"
#include "client/session/ui/TfrmLog.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTreeView;

namespace oskel::client {
struct TreeNode;
class ContactTreeModel;
} // namespace oskel::client

namespace oskel::client::ui {

// The main window: the own presence and the three contact trees (views on the core's
// models), the signed-in and signed-out menus, the pop-up menus and the tray icon.
// Entries that open conversations, transfers and calls belong to later parts: they are
// hidden until a handler is registered for them (registerCommand).
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // Commands registered by later parts; each gets the user ids it applies to.
    enum class Command { SendMessage, SendFile, Voice, Video, Broadcast, History, AvWizard };
    using Handler = std::function<void(const QStringList& userIds)>;
    // Where the sign-in command came from (it decides the sign-in dialog's tag).
    enum class Origin { User, SignOut, Start, ConnectFailure };

    explicit TfrmMain(TdmMain& core, QWidget* parent = nullptr);
    ~TfrmMain() override;

    void registerCommand(Command command, Handler handler);
    // Files dropped on a user node; a text drawn after a user node's text (unread counts).
    void setDropHandler(std::function<void(const QString& userId, const QStringList& files)> handler);
    void setDecoration(std::function<QString(const QString& userId)> decoration);
    // Unread messages in windows that stay hidden: while `pending` says so the tray icon
    // blinks and the window flashes with a sound every 5 s; a double click on the blinking
    // icon calls `answer` (which shows them) and ends the blinking.
    void setAttention(std::function<bool()> pending, std::function<void()> answer);
    bool trayBlinking() const { return blink_.isActive(); }
    // The picker used by the Action menu and "Add My Contact": returns the chosen ids
    // through the callback (not called on Cancel). Tests and later parts may replace it.
    using Picker = std::function<void(QWidget* parent, const QString& caption, std::function<void(QStringList)>)>;
    void setPicker(Picker picker) { picker_ = std::move(picker); }

    // Program start: the automatic sign-in when the settings ask for it.
    void start();
    void btnLoginClick(Origin origin);
    // Sign out by the user: closes the connection and opens the sign-in dialog emptied.
    void N11Click();
    // "Exit": ends the program.
    void N30Click();

    QSystemTrayIcon* trayIcon() const { return tray_; }
    TfrmLog* signInDialog() const { return log_; }
    int currentPage() const;
    QAction* action(const QString& objectName) const;
    QMenu* userMenu() const { return userMenu_; }
    QMenu* groupMenu() const { return groupMenu_; }
    QMenu* trayMenu() const { return trayMenu_; }
    QMenu* statusMenu() const { return statusMenu_; }
    QTreeView* tvAll() const { return tvAll_; }
    QTreeView* tvActive() const { return tvActive_; }
    QTreeView* tvMyGroup() const { return tvMyGroup_; }
    // Opens the user menu or the group menu for this node as a right click would
    // (without showing it when `show` is false) and returns it.
    QMenu* popupFor(QTreeView* tree, const QModelIndex& index, bool show = true);
    // Selects a user's node in the visible tree and shows the window (a clicked notice).
    void selectUser(const QString& userId);
    // The box interface: window-modal on the topmost window of the client.
    void showBox(UserNotices::BoxKind kind, const QString& text);

signals:
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenus();
    void buildPages();
    void SetSignedIn(bool signedIn);
    void showSignInPage();
    void myStatusShown(const QString& status, bool woman);
    void chooseStatus(const QString& status);
    void fillStatusMenu(QMenu* menu);
    void showDepartmentView(bool departments);
    void runCommand(Command command, const QStringList& ids);
    void pickAndRun(Command command);
    void nSendFileClick();
    void N15Click(); // "Add My Contact"
    void nDelClick();
    void NpasswdClick();
    void NDetailClick();
    void nInfoClick();
    void nMSettingClick();
    void nHideClick();
    void showFromTray();
    void trayDoubleClicked();
    void trayTick();
    void stopBlinking();
    void treeContextMenu(QTreeView* tree, const QPoint& pos);
    void treeDoubleClick(const QModelIndex& index);
    TreeNode* selectedNode(QTreeView* tree) const;
    ContactTreeModel* modelOf(QTreeView* tree) const;
    QStringList childIds(const TreeNode* root) const;
    QTreeView* makeTree(ContactTreeModel& model, const char* name);
    QWidget* boxParent() const;

    TdmMain& core_;
    QStackedWidget* pages_ = nullptr;
    QPushButton* btnLogin_ = nullptr;
    QLabel* imStatus_ = nullptr;
    QPushButton* btnState_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QStackedWidget* allStack_ = nullptr;
    QTreeView* tvAll_ = nullptr;
    QTreeView* tvActive_ = nullptr;
    QTreeView* tvMyGroup_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    QMenu* myStatusMenu_ = nullptr;
    QMenu* trayStatusMenu_ = nullptr;
    QMenu* userMenu_ = nullptr;
    QMenu* groupMenu_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* nDelete_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<TfrmLog> log_;
    QPointer<QTreeView> menuSource_;
    QList<QAction*> signedInOnly_; // enabled exactly while signed in
    std::map<Command, Handler> handlers_;
    std::map<Command, QList<QAction*>> commandActions_;
    std::function<void(const QString&, const QStringList&)> dropHandler_;
    std::function<QString(const QString&)> decoration_;
    Picker picker_;
    std::function<bool()> attentionPending_;
    std::function<void()> attentionAnswer_;
    QTimer tmTray_;
    QTimer blink_;
    QTimer tmNotify_;
    int blinkFrame_ = 0;
    bool reallyClose_ = false;
    bool woman_ = false;
    QString shownStatus_ = QStringLiteral("Offline");
};

} // namespace oskel::client::ui
