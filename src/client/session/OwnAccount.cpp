/*
 * Applies the server's confirmations of changes to the local user's own account; records naming
 * any other user are ignored. A confirmed password goes into SignInState, and into the optional
 * password store when REMPASSWD is "1". Confirmed details go onto the local user's TUser in
 * ContactTrees. Each path shows an information box and then emits passwordChanged or
 * detailsChanged.
 */
#include "client/session/OwnAccount.h"

#include "client/session/ContactTrees.h"
#include "client/session/OwnPresence.h"
#include "client/session/PasswordStore.h"
#include "client/session/SessionTexts.h"
#include "client/session/SettingsStore.h"
#include "client/session/SignInState.h"
#include "client/session/TUser.h"
#include "client/session/UserNotices.h"
#include "client/session/WireText.h"

namespace oskel::client {

OwnAccount::OwnAccount(SignInState& state, ContactTrees& trees, SettingsStore& settings, UserNotices& notices,
                       OwnPresence& presence, QObject* parent)
    : QObject(parent), state_(state), trees_(trees), settings_(settings), notices_(notices), presence_(presence)
{
}

void OwnAccount::passwordChangeArrived(const protocol::TChgPassRecord& r)
{
    // An exact comparison with LoginID, so an id that differs only in letter case is not ours.
    if (fromWire(r.UserID) != state_.LoginID)
        return;
    notices_.box(UserNotices::BoxKind::Information, SessionTexts::text(QStringLiteral("s_chgpasswd")));
    state_.LoginPassword = fromWire(r.NewPassword);
    // A remembered password follows the change, so the next automatic sign-in works.
    if (passwords_ &&
        settings_.GetSetting(state_.LoginID, QStringLiteral("REMPASSWD"), QStringLiteral("0")) == QLatin1String("1"))
        passwords_->save(state_.LoginID, state_.LoginPassword);
    emit passwordChanged();
}

void OwnAccount::detailsChangeArrived(const protocol::TChgInfoRecord& r)
{
    const QString id = fromWire(r.UserID);
    if (id != state_.LoginID)
        return;
    notices_.box(UserNotices::BoxKind::Information, SessionTexts::text(QStringLiteral("s_ChgDetails")));
    TUser* u = nullptr;
    // Finds the same user localUser() would, since id equals LoginID here. With no such entry the
    // details are dropped and no signal is emitted, though the box was already shown.
    for (const auto& x : trees_.UserList())
        if (x->UserLog == id) {
            u = x.get();
            break;
        }
    if (!u)
        return;
    u->FirstName = fromWire(r.FirstName);
    u->LastName = fromWire(r.LastName);
    state_.LoginName = id;
    // Re-applying the current status relabels the local user's nodes with the new name. Unless the
    // status is "Offline", it also sends the status to the server again.
    presence_.SetMyStatus(state_.MyStatus);
    u->Gender = fromWire(r.Gender);
    u->JobTitle = fromWire(r.JobTitle);
    u->EMail = fromWire(r.EMail);
    u->Address = fromWire(r.Address);
    u->PostCode = fromWire(r.PostCode);
    u->HandSet = fromWire(r.HandSet);
    u->Phone = fromWire(r.Phone);
    u->State = fromWire(r.State);
    u->City = fromWire(r.City);
    u->BirthDay = fromWire(r.BirthDay);
    u->Remark = fromWire(r.Remark);
    u->Fax = fromWire(r.Fax);
    emit detailsChanged();
}

} // namespace oskel::client
