#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "client/conversation/ui/TfrmChat.h"
#include "client/conversation/ui/TfrmHisMsg.h"

namespace oskel::client {
class ConversationCore;
class TdmMain;
} // namespace oskel::client

namespace oskel::client::ui {

class TfrmMain;

// The conversation windows and the history window: opens them for the main window's
// commands and for conversations that received messages open, brings up the one a
// clicked notice names, and tells the main window which windows wait hidden. Later parts
// add their tools to every conversation window through a hook.
class ConversationWindows : public QObject {
    Q_OBJECT
public:
    ConversationWindows(TdmMain& core, ConversationCore& conversations, QObject* parent = nullptr);
    ~ConversationWindows() override;

    // Registers the conversation commands of the main window, its tray's attention and
    // the user details of member trees.
    void attach(TfrmMain& main);

    // Called for every conversation window when it is made (and for those already open).
    using WindowHook = std::function<void(TfrmChat& window)>;
    void addWindowHook(WindowHook hook);
    // The Invite picker (the user picker of the main window unless replaced).
    void setPicker(TfrmChat::Picker picker) { picker_ = std::move(picker); }

    // A user's one-to-one window: the open one, else a new one; shown and focused.
    TfrmChat* OpenChatWith(const QString& userId);
    // One user: that user's one-to-one window; more: a new group with a new id.
    TfrmChat* openWith(const QStringList& userIds);
    TfrmChat* openBroadcast(const QStringList& userIds);
    // The single history window, filtered on a user (empty: all users), shown.
    TfrmHisMsg* openHistory(const QString& userFilter);

    TfrmChat* windowOf(const Conversation* conversation) const;
    std::vector<TfrmChat*> windows() const;
    TfrmHisMsg* historyWindow() const { return history_; }

    // Windows whose send box holds text not sent yet.
    int unsentCount() const;
    // Windows that a message opened and that are still hidden.
    bool anyHidden() const;
    // Shows the first hidden window (in the order they were opened).
    void showFirstHidden();
    // A click on a notice: the conversation of that serial number comes to the front.
    void noticeClicked(std::uint64_t conversationSerial);

private:
    TfrmChat* makeWindow(Conversation* conversation);
    void opened(Conversation* conversation, bool show);
    void show(TfrmChat* window);

    TdmMain& core_;
    ConversationCore& conversations_;
    QWidget* owner_ = nullptr;
    std::vector<WindowHook> hooks_;
    std::vector<QPointer<TfrmChat>> windows_;
    TfrmChat::Picker picker_;
    std::function<void(TUser*)> showDetails_;
    QPointer<TfrmHisMsg> history_;
};

} // namespace oskel::client::ui
