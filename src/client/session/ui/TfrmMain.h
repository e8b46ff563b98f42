#pragma once

#include <functional>

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include "client/session/TdmMain.h"
#include "client/session/ui/ContactTreeView.h"
#include "client/session/ui/MainMenus.h"
#include "client/session/ui/TfrmLog.h"
#include "client/session/ui/TrayBlinker.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTreeView;

namespace oskel::client {
class ContactTreeModel;
} // namespace oskel::client

namespace oskel::client::ui {

// The main window: the own presence and the three contact trees (views on the core's
// models) on one page, the sign-in button on the other, the menus (MainMenus) and the
// tray icon (TrayBlinker). Entries that open conversations, transfers and calls belong
// to later parts: they are hidden until a handler is registered for them
// (registerCommand). Handler names such as N11Click are the system's own names for
// these commands; they are kept so that a reader finds them.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    using Command = MainMenus::Command;
    using Handler = MainMenus::Handler;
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
    // How many open windows hold text not sent yet; a sign-in or sign-out by hand, which
    // closes them, asks first when there are any.
    void setUnsentCount(std::function<int()> count) { unsentCount_ = std::move(count); }
    // The connection's state as the status bar says it ("" when there is nothing to say).
    QString connectionNote() const;
    bool trayBlinking() const { return blinker_->blinking(); }
    // The picker used by the Action menu and "Add My Contact": returns the chosen ids
    // through the callback (not called on Cancel). Tests and later parts may replace it.
    using Picker = MainMenus::Picker;
    void setPicker(Picker picker) { menus_->setPicker(std::move(picker)); }

    // Program start: the automatic sign-in when the settings ask for it.
    void start();
    void btnLoginClick(Origin origin);
    // Sign out by the user: closes the connection and opens the sign-in dialog emptied.
    void N11Click();
    // "Exit": ends the program.
    void N30Click();

    QSystemTrayIcon* trayIcon() const { return tray_; }
    TfrmLog* signInDialog() const { return signInDialog_; }
    int currentPage() const;
    QAction* action(const QString& objectName) const;
    QMenu* userMenu() const { return menus_->userMenu(); }
    QMenu* groupMenu() const { return menus_->groupMenu(); }
    QMenu* trayMenu() const { return menus_->trayMenu(); }
    QMenu* statusMenu() const { return menus_->statusMenu(); }
    QTreeView* tvAll() const { return departmentTree_; }
    QTreeView* tvActive() const { return onlineTree_; }
    QTreeView* tvMyGroup() const { return contactsTree_; }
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
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildPages();
    void buildTray();
    void showSignedIn(bool signedIn);
    void showSignInPage();
    void myStatusShown(const QString& status, bool woman);
    void showDepartmentView(bool departments);
    void showFromTray();
    void treeDoubleClick(const QModelIndex& index);
    // Runs `go` at once, or after the user agreed to close windows with unsent text;
    // `declined` when he did not.
    void confirmUnsent(std::function<void()> go, std::function<void()> declined = {});
    void showConnection(bool signedIn);
    void keepGeometry();
    ContactTreeView* makeTree(ContactTreeModel& model, const char* name);
    QWidget* boxParent() const;

    TdmMain& core_;
    QStackedWidget* pages_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QLabel* statusPicture_ = nullptr;
    QPushButton* statusButton_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QStackedWidget* allStack_ = nullptr;
    ContactTreeView* departmentTree_ = nullptr;
    ContactTreeView* onlineTree_ = nullptr;
    ContactTreeView* contactsTree_ = nullptr;
    MainMenus* menus_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    TrayBlinker* blinker_ = nullptr;
    QPointer<TfrmLog> signInDialog_;
    bool reallyClose_ = false;
    bool connectionLost_ = false;
    std::function<int()> unsentCount_;
};

} // namespace oskel::client::ui
