/*
 * Turns the server's status records about other users into tree updates and sign-in or sign-out
 * notices. connectionLost and statusArrived share onlineWhenLost_, so the first status after a
 * reconnection is not announced for users who were already online. readBegins clears the cached
 * NOTILOGIN and NOTILOGOUT switches, so each is read at most once per read.
 */
#include "client/session/PeerPresence.h"

#include "client/session/ContactTrees.h"
#include "client/session/Presence.h"
#include "client/session/SessionTexts.h"
#include "client/session/TUser.h"
#include "client/session/UserId.h"
#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"
#include "client/session/WireText.h"

namespace oskel::client {

PeerPresence::PeerPresence(const SignInState& state, ContactTrees& trees, UserSettings& settings,
                           UserNotices& notices)
    : state_(state), trees_(trees), settings_(settings), notices_(notices)
{
}

void PeerPresence::readBegins()
{
    notiLogin_.reset();
    notiLogout_.reset();
}

void PeerPresence::connectionLost()
{
    // Ids are stored folded so statusArrived matches them whatever the letter case. The local user
    // is left out because his own status is never announced.
    for (const auto& u : trees_.UserList())
        if (Presence::countsAsOnline(u->Status) && !UserId::same(u->UserLog, state_.LoginID))
            onlineWhenLost_.insert(UserId::fold(u->UserLog));
}

void PeerPresence::forgetConnection()
{
    onlineWhenLost_.clear();
}

void PeerPresence::statusArrived(const protocol::TStatusRecord& r)
{
    const QString id = fromWire(r.UserID);
    const QString now = fromWire(r.Status);
    TUser* u = trees_.findUser(id);
    // A status for an id missing from the directory is dropped.
    if (!u)
        return;
    if (!UserId::same(u->UserLog, state_.LoginID)) {
        // This is a reference to the stored status, so it must be read before SetUserStatus below
        // overwrites it.
        const QString& was = u->Status;
        // The first status after our connection came back tells nothing new about whoever
        // was online before it was lost.
        const bool wasOnlineBefore = onlineWhenLost_.remove(UserId::fold(u->UserLog));
        // "Offline" to "Busy" signs in. "Away" to "Online" does not, since "Away" already counts
        // as online. "Online" to "Invisible" signs out. A sign-out is announced even while we are
        // not signed in.
        const bool signsIn = state_.SignedIn && !wasOnlineBefore && !Presence::countsAsOnline(was) &&
                             Presence::countsAsOnline(now);
        const bool signsOut = (now == Presence::Offline || now == Presence::Invisible) && Presence::countsAsOnline(was);
        if (signsIn) {
            if (!notiLogin_)
                notiLogin_ = settings_.isOn(QStringLiteral("NOTILOGIN"), true);
            if (*notiLogin_) {
                notices_.notice(QString(), id + SessionTexts::text(QStringLiteral("s_signin")),
                                UserNotices::NoticeIcon::Information, 10, NoticeSubject::user(id));
                notices_.sound(QStringLiteral("Online.wav"));
            }
        }
        if (signsOut) {
            if (!notiLogout_)
                notiLogout_ = settings_.isOn(QStringLiteral("NOTILOGOUT"), true);
            if (*notiLogout_) {
                notices_.notice(QString(), id + SessionTexts::text(QStringLiteral("s_signout")),
                                UserNotices::NoticeIcon::Information, 10);
                notices_.sound(QStringLiteral("Offline.wav"));
            }
        }
    }
    // The local user's own status is stored here too, without a notice.
    trees_.SetUserStatus(u, now);
}

} // namespace oskel::client
