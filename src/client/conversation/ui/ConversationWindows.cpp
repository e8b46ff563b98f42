/*
 * Turns conversations into windows and keeps track of them. Conversations the core opens arrive
 * through its conversationOpened signal. The main window's commands, once attach has registered
 * them, go to openWith, openBroadcast and openHistory. Every window passes through makeWindow,
 * which places it, gives it the shared picker, history opener and details callback, and runs each
 * stored hook on it. Windows are held by QPointer, so a destroyed window turns null and windows()
 * leaves it out of every query.
 */
#include "client/conversation/ui/ConversationWindows.h"

#include <QTreeWidget>

#include "client/conversation/ConversationCore.h"
#include "client/conversation/ui/SendBox.h"
#include "client/conversation/ui/TfrmHisMsg.h"
#include "client/session/ContactTrees.h"
#include "client/session/TUser.h"
#include "client/session/TdmMain.h"
#include "client/session/ui/TfrmMain.h"
#include "client/session/ui/WindowCascade.h"
#include "client/session/ui/TfrmSelUser.h"
#include "client/session/ui/TfrmUser.h"
#include "protocol/GuidText.h"

namespace oskel::client::ui {

namespace {
// SetMembers takes one text with the ids separated by CR LF: ["a", "b"] becomes "a\r\nb".
QString joined(const QStringList& ids)
{
    return ids.join(QLatin1String("\r\n"));
}
} // namespace

ConversationWindows::ConversationWindows(TdmMain& core, ConversationCore& conversations, QObject* parent)
    : QObject(parent), core_(core), conversations_(conversations)
{
    // Each conversation the core opens by itself gets its window here; opened decides whether it
    // is shown.
    connect(&conversations_, &ConversationCore::conversationOpened, this, &ConversationWindows::opened);
        // The user picker without the ids that are members already.
    picker_ = [this](QWidget* over, const QStringList& leaveOut, std::function<void(QStringList)> done) {
        // A fresh dialog on each call; WA_DeleteOnClose frees it once it closes.
        auto* dlg = new TfrmSelUser(core_, over);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        QTreeWidget* tree = dlg->tree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* dept = tree->topLevelItem(i);
            // Only the second level, the users under each top-level department, is filtered. The
            // loop runs from the last child down so that taking child j out does not shift the
            // children still to be checked.
            for (int j = dept->childCount() - 1; j >= 0; --j)
                if (leaveOut.contains(dept->child(j)->data(0, Qt::UserRole).toString()))
                    delete dept->takeChild(j);
        }
        // done runs only on accept, with the ids checked at that moment; a cancel calls nothing.
        connect(dlg, &QDialog::accepted, dlg, [dlg, done] { done(dlg->checkedIds()); });
        dlg->open();
    };
    // owner_ is read when the callback runs, so dialogs opened before attach get no parent.
    showDetails_ = [this](TUser* user) {
        auto* dlg = new TfrmUser(core_, TfrmUser::Mode::View, user, owner_);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->open();
    };
}

ConversationWindows::~ConversationWindows()
{
    // Entries for destroyed windows are null by now, and deleting null does nothing. The history
    // window has no parent, so it is deleted here too.
    for (const auto& w : windows_)
        delete w.data();
    delete history_.data();
}

void ConversationWindows::attach(TfrmMain& main)
{
    owner_ = &main;
    main.registerCommand(TfrmMain::Command::SendMessage, [this](const QStringList& ids) { openWith(ids); });
    main.registerCommand(TfrmMain::Command::Broadcast, [this](const QStringList& ids) { openBroadcast(ids); });
    // Only the first selected id becomes the filter; an empty selection gives an empty filter,
    // meaning all users.
    main.registerCommand(TfrmMain::Command::History,
                         [this](const QStringList& ids) { openHistory(ids.isEmpty() ? QString() : ids.front()); });
    main.setAttention([this] { return anyHidden(); }, [this] { showFirstHidden(); });
    main.setUnsentCount([this] { return unsentCount(); });
}

int ConversationWindows::unsentCount() const
{
    int n = 0;
    for (TfrmChat* w : windows())
        n += w->sendBox()->characterCount() > 0 ? 1 : 0;
    return n;
}

void ConversationWindows::addWindowHook(WindowHook hook)
{
    // Windows that already exist get the hook now and later ones get it in makeWindow, so each
    // window runs each added hook once.
    for (TfrmChat* w : windows())
        hook(*w);
    hooks_.push_back(std::move(hook));
}

std::vector<TfrmChat*> ConversationWindows::windows() const
{
    std::vector<TfrmChat*> out;
    for (const auto& w : windows_)
        if (w)
            out.push_back(w);
    return out;
}

TfrmChat* ConversationWindows::windowOf(const Conversation* conversation) const
{
    for (TfrmChat* w : windows())
        if (w->conversation() == conversation)
            return w;
    return nullptr;
}

TfrmChat* ConversationWindows::makeWindow(Conversation* c)
{
    auto* w = new TfrmChat(conversations_.session(), c);
    // The new window cascades from the last visible one in opening order; when none is visible,
    // last stays null.
    TfrmChat* last = nullptr;
    for (TfrmChat* open : windows())
        if (open->isVisible())
            last = open;
    cascadeFrom(*w, last);
    w->setPicker(picker_);
    w->setHistoryOpener([this](const QString& filter) { openHistory(filter); });
    w->setUserDetails(showDetails_);
    // Null entries are dropped before appending, so windows_ does not keep growing with every
    // window that has been destroyed.
    std::erase_if(windows_, [](const QPointer<TfrmChat>& p) { return p.isNull(); });
    windows_.emplace_back(w);
    for (const auto& hook : hooks_)
        hook(*w);
    return w;
}

void ConversationWindows::show(TfrmChat* w)
{
    w->bringToFront();
}

void ConversationWindows::opened(Conversation* c, bool showIt)
{
    TfrmChat* w = makeWindow(c);
    // A window left hidden here is what anyHidden reports to the main window and what
    // showFirstHidden later brings up.
    if (!showIt)
        return;
    // A message does not take the keyboard from what the user is typing elsewhere; the
    // window flashes, the tray blinks and the notice tells him.
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
}

TfrmChat* ConversationWindows::OpenChatWith(const QString& userId)
{
    // An existing one-to-one conversation is reused only while it still has a window; otherwise a
    // new conversation is opened below.
    if (Conversation* open = conversations_.registry().findOneToOne(userId))
        if (TfrmChat* w = windowOf(open)) {
            show(w);
            return w;
        }
    Conversation* c = conversations_.openConversation();
    c->PeerID = userId;
    if (TUser* u = core_.trees().findUser(userId))
        c->PeerName = u->Name;
    c->SetMembers(userId);
    TfrmChat* w = makeWindow(c);
    show(w);
    return w;
}

TfrmChat* ConversationWindows::openWith(const QStringList& ids)
{
    if (ids.isEmpty())
        return nullptr;
    if (ids.size() == 1)
        return OpenChatWith(ids.front());
    Conversation* c = conversations_.openConversation();
    // Each group gets a fresh GUID, so picking the same users twice makes two separate groups.
    c->ChatID = QString::fromStdString(protocol::NewGuidText());
    c->SetMembers(joined(ids));
    TfrmChat* w = makeWindow(c);
    show(w);
    return w;
}

TfrmChat* ConversationWindows::openBroadcast(const QStringList& ids)
{
    if (ids.isEmpty())
        return nullptr;
    Conversation* c = conversations_.openConversation();
    c->IsBroadcast = true;
    c->SetMembers(joined(ids));
    TfrmChat* w = makeWindow(c);
    w->setButtonRowVisible(false);
    show(w);
    return w;
}

TfrmHisMsg* ConversationWindows::openHistory(const QString& filter)
{
    if (!history_) {
        // A top-level window without a parent. The QPointer turns null if the window is destroyed,
        // and the next call then makes a new one.
        history_ = new TfrmHisMsg(conversations_.session(), nullptr);
        history_->setUserFilter(filter);
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
    return history_;
}

bool ConversationWindows::anyHidden() const
{
    for (TfrmChat* w : windows())
        if (!w->isVisible())
            return true;
    return false;
}

void ConversationWindows::showFirstHidden()
{
    for (TfrmChat* w : windows())
        if (!w->isVisible()) {
            show(w);
            return;
        }
}

void ConversationWindows::noticeClicked(std::uint64_t serial)
{
    Conversation* c = conversations_.registry().findBySerial(serial);
    // An unknown serial, or a conversation whose window is gone, does nothing.
    if (!c)
        return;
    if (TfrmChat* w = windowOf(c))
        show(w);
}

} // namespace oskel::client::ui
