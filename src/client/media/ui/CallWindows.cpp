/*
 * Ties calls to conversation windows. A hook on each new window adds the call pages and the audio
 * and video tools when its conversation has a call. The main window's voice and video commands
 * open the contact's window and invite through that window's call.
 */
#include "client/media/ui/CallWindows.h"

#include <QPointer>

#include "client/conversation/ui/ConversationWindows.h"
#include "client/media/Call.h"
#include "client/media/CallCore.h"
#include "client/media/ui/CallPages.h"
#include "client/session/ui/TfrmMain.h"

namespace oskel::client::ui {

CallWindows::CallWindows(CallCore& calls, ConversationWindows& windows, QObject* parent)
    : QObject(parent), calls_(calls), windows_(windows)
{
    windows_.addWindowHook([this](TfrmChat& w) { windowMade(w); });
}

void CallWindows::attach(TfrmMain& main)
{
    // The menus ask for exactly one user ("s_one" otherwise).
    main.registerCommand(TfrmMain::Command::Voice, [this](const QStringList& ids) { callUser(ids.value(0), false); });
    main.registerCommand(TfrmMain::Command::Video, [this](const QStringList& ids) { callUser(ids.value(0), true); });
}

void CallWindows::callUser(const QString& userId, bool video)
{
    // An empty id list gives an empty id through value(0), and then nothing happens.
    if (userId.isEmpty())
        return;
    TfrmChat* w = windows_.OpenChatWith(userId);
    if (!w || !w->conversation())
        return;
    if (Call* call = calls_.callOf(w->conversation()))
        call->invite(video);
}

void CallWindows::windowMade(TfrmChat& w)
{
    Call* call = calls_.callOf(w.conversation());
    if (!call)
        return; // calls are between two people
    // The window owns the pages through their parent, so nothing keeps them here.
    new CallPages(w, *call);
    // The tools hold a QPointer, so a click after the call is gone does nothing.
    const QPointer<Call> c(call);
    w.setTool(TfrmChat::Tool::Audio, [c] { // btnAudioClick
        if (c)
            c->invite(false);
    });
    w.setTool(TfrmChat::Tool::Video, [c] {
        if (c)
            c->invite(true);
    });
}

} // namespace oskel::client::ui
