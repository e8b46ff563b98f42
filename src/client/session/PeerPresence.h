#pragma once

#include <optional>

#include <QSet>
#include <QString>

#include "protocol/SessionRecords.h"

namespace oskel::client {

class ContactTrees;
class UserNotices;
class UserSettings;
struct SignInState;

// Other users' presence as the server's "status" messages bring it: stored in the
// trees, and a user who signs in or out is announced with a notice and a sound when
// NOTILOGIN / NOTILOGOUT say so. Signing in means coming from Offline (or Invisible, or
// a status we do not know) to a status that counts as online, while we are signed in;
// coming back from Away or N/A is not. Whoever was online when our connection was lost
// is not announced when he comes back after it (a server restart signs everyone in
// again at once).
class PeerPresence {
public:
    PeerPresence(const SignInState& state, ContactTrees& trees, UserSettings& settings, UserNotices& notices);

    void statusArrived(const protocol::TStatusRecord& record);
    // A new read: the switches are read again (once per read that needs them).
    void readBegins();
    // The connection was lost: note who counts as online, before everybody is shown offline.
    void connectionLost();
    // A sign-in by hand starts afresh.
    void forgetConnection();

private:
    const SignInState& state_;
    ContactTrees& trees_;
    UserSettings& settings_;
    UserNotices& notices_;
    std::optional<bool> notiLogin_;
    std::optional<bool> notiLogout_;
    QSet<QString> onlineWhenLost_; // folded ids
};

} // namespace oskel::client
