#pragma once

#include <QObject>

namespace oskel::client {
class CallCore;
}

namespace oskel::client::ui {

class ConversationWindows;
class TfrmChat;
class TfrmMain;

// The calls in the windows: "Start Talking" and "Start Camera" and the call's pages in
// every one-to-one conversation window, and "Start a Voice Conversation..." and "Start
// a Video Conversation..." in the main window's menus (the contact's window, opened if
// needed, starts the call).
class CallWindows : public QObject {
    Q_OBJECT
public:
    CallWindows(CallCore& calls, ConversationWindows& windows, QObject* parent = nullptr);

    void attach(TfrmMain& main);
    // Opens (or finds) the user's window and starts a call in it.
    void callUser(const QString& userId, bool video);

private:
    void windowMade(TfrmChat& window);

    CallCore& calls_;
    ConversationWindows& windows_;
};

} // namespace oskel::client::ui
