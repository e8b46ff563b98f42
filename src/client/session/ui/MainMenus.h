#pragma once

#include <functional>
#include <map>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "client/session/UserNotices.h"

class QAction;
class QMainWindow;
class QMenu;
class QModelIndex;
class QTreeView;
class QWidget;

namespace oskel::client {
class TdmMain;
} // namespace oskel::client

namespace oskel::client::ui {

// The main window's menus and the handlers behind them: the menu bar (File, Action,
// Tools), the status menus of the menu bar, the status button and the tray, and the
// pop-up menus of user nodes, group nodes and the tray icon. Entries of commands that
// open conversations, transfers and calls stay hidden until a handler is registered.
// Handler names such as N15Click are the system's own names for these commands; they
// are kept so that a reader finds them.
class MainMenus : public QObject {
    Q_OBJECT
public:
    // Commands registered by later parts; each gets the user ids it applies to.
    enum class Command { SendMessage, SendFile, Voice, Video, Broadcast, History, AvWizard };
    using Handler = std::function<void(const QStringList& userIds)>;
    // Asks for users and returns the chosen ids through the callback (not called on Cancel).
    using Picker = std::function<void(QWidget* parent, const QString& caption, std::function<void(QStringList)>)>;

    // What the menus need of the main window.
    struct Window {
        QMainWindow& window; // holds the menu bar; parent of the menus and the dialogs
        std::function<void()> signIn;
        std::function<void()> signOut;
        std::function<void()> exit;
        std::function<void()> showFromTray;
        std::function<void(bool departments)> showDepartmentView;
        std::function<void(UserNotices::BoxKind kind, const QString& text)> showBox;
    };

    MainMenus(TdmMain& core, Window window);

    void registerCommand(Command command, Handler handler);
    void setPicker(Picker picker) { picker_ = std::move(picker); }
    // Runs a registered command for these users (the history and the wizard also for none).
    void runCommand(Command command, const QStringList& ids);
    // Entries for a session are usable while signed in; a command's entries while it has a
    // handler and, but for the wizard, signed in.
    void setSignedIn(bool signedIn);
    // The pictures and the check mark of the status entries.
    void showStatus(const QString& status, bool woman);
    void showSortOrder(bool departments);
    // The user menu or the group menu for this node, made current in `tree`; shown at the
    // node when `show` is true.
    QMenu* popupFor(QTreeView* tree, const QModelIndex& index, bool show);

    QMenu* statusMenu() const { return statusMenu_; }
    QMenu* userMenu() const { return userMenu_; }
    QMenu* groupMenu() const { return groupMenu_; }
    QMenu* trayMenu() const { return trayMenu_; }

private:
    void buildMenuBar();
    void buildPopupMenus();
    QAction* addEntry(QMenu* menu, const char* name, const QString& caption, std::function<void()> handler,
                      bool signedInOnly = true);
    void addCommandEntry(QMenu* menu, const char* name, const QString& caption, Command command,
                         std::function<void()> handler);
    QMenu* addStatusMenu(QMenu* menu, const char* name);
    void fillStatusMenu(QMenu* menu, const QString& prefix);
    void chooseStatus(const QString& status);
    void sortBy(bool departments);
    void pickAndRun(Command command);
    QStringList selectedUserId() const;
    QStringList selectedGroupIds() const;
    void N15Click(); // "Add My Contact"
    void nDelClick();
    void NpasswdClick();
    void NDetailClick();
    void nInfoClick();
    void nMSettingClick();
    void nHideClick();

    TdmMain& core_;
    Window window_;
    Picker picker_;
    QMenu* statusMenu_ = nullptr;
    QMenu* myStatusMenu_ = nullptr;
    QMenu* trayStatusMenu_ = nullptr;
    QMenu* userMenu_ = nullptr;
    QMenu* groupMenu_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* signInEntry_ = nullptr;
    QAction* byDepartmentEntry_ = nullptr;
    QAction* byOnlineEntry_ = nullptr;
    QAction* deleteContactEntry_ = nullptr;
    QPointer<QTreeView> menuSource_;
    QList<QAction*> signedInOnly_; // enabled exactly while signed in
    std::map<Command, Handler> handlers_;
    std::map<Command, QList<QAction*>> commandEntries_;
    QString shownStatus_;
    bool woman_ = false;
};

} // namespace oskel::client::ui
