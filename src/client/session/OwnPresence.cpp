/*
 * Keeps the local user's own presence. SetMyStatus shows it in the trees and through
 * myStatusShown, and sends it as a status record. chooseStatus is the menu path. inactivityCheck
 * is the automatic path, driven by a timer that runs only while an idle source is set. Both paths
 * share MyStatus and SavedStatus in SignInState.
 */
#include "client/session/OwnPresence.h"

#include "client/session/ContactTrees.h"
#include "client/session/IdleTimeSource.h"
#include "client/session/Presence.h"
#include "client/session/RecordSender.h"
#include "client/session/TUser.h"
#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"
#include "protocol/MessageBuilder.h"

namespace oskel::client {

OwnPresence::OwnPresence(SignInState& state, ContactTrees& trees, RecordSender& sender, UserSettings& settings,
                         UserNotices& notices, int inactivityCheckMs, QObject* parent)
    : QObject(parent), state_(state), trees_(trees), sender_(sender), settings_(settings), notices_(notices)
{
    inactivity_.setInterval(inactivityCheckMs);
    connect(&inactivity_, &QTimer::timeout, this, &OwnPresence::inactivityCheck);
}

void OwnPresence::setIdleTimeSource(IdleTimeSource* idle)
{
    idle_ = idle;
    if (idle_)
        inactivity_.start();
    else
        inactivity_.stop();
}

void OwnPresence::SetMyStatus(const QString& status)
{
    // Every node move below, the loop over all users for "Offline" included, reaches each model as
    // one layout change.
    ContactTrees::Batch batch(trees_);
    TUser* me = trees_.localUser();
    if (me)
        trees_.SetUserStatus(me, status);
    emit myStatusShown(status, me && me->isWoman());
    if (status == Presence::Offline) {
        for (const auto& u : trees_.UserList())
            trees_.SetUserStatus(u.get(), Presence::Offline);
        return;
    }
    state_.MyStatus = status;
    protocol::TStatusRecord r;
    r.UserID = state_.LoginID.toStdString();
    r.Status = status.toStdString();
    sender_.sendToServer(protocol::buildStatus(r));
}

void OwnPresence::chooseStatus(const QString& status)
{
    if (!state_.SignedIn)
        return;
    if (status == Presence::Invisible && !notices_.allowed(protocol::Right::Invisible))
        return;
    // A status picked by hand ends any automatic "N/A", so the inactivity check will not later
    // bring back the status saved before it.
    state_.SavedStatus.clear();
    SetMyStatus(status);
}

void OwnPresence::inactivityCheck()
{
    if (!idle_ || !state_.SignedIn)
        return;
    if (!settings_.isOn(QStringLiteral("CHGSTATUS"), true))
        return;
    // LEAVEMIN counts minutes, so the default "5" gives a limit of 300 seconds. With 301 idle
    // seconds while Online, SavedStatus becomes "Online" and "N/A" is set. Only "Online" is
    // changed this way; "Away" or "Busy" stay as they are.
    const qint64 limit = settings_.value(QStringLiteral("LEAVEMIN"), QStringLiteral("5")).toLongLong() * 60;
    const qint64 idle = idle_->idleSeconds();
    if (idle >= limit && state_.MyStatus == Presence::Online) {
        state_.SavedStatus = Presence::Online;
        SetMyStatus(Presence::NotAvailable);
    } else if (idle < limit && !state_.SavedStatus.isEmpty()) {
        const QString back = state_.SavedStatus;
        // Cleared before SetMyStatus so the next tick finds nothing to restore; the copy keeps the
        // value.
        state_.SavedStatus.clear();
        SetMyStatus(back);
    }
}

} // namespace oskel::client
