#pragma once

#include <optional>

#include "protocol/SessionRecords.h"

namespace oskel::client {

class ContactTrees;
class UserNotices;
class UserSettings;
struct SignInState;

// Other users' presence as the server's "status" messages bring it: stored in the
// trees, and a user who signs in or out is announced with a notice and a sound when
// NOTILOGIN / NOTILOGOUT say so.
class PeerPresence {
public:
    PeerPresence(const SignInState& state, ContactTrees& trees, UserSettings& settings, UserNotices& notices);

    void statusArrived(const protocol::TStatusRecord& record);
    // A new read: the switches are read again (once per read that needs them).
    void readBegins();

private:
    const SignInState& state_;
    ContactTrees& trees_;
    UserSettings& settings_;
    UserNotices& notices_;
    std::optional<bool> notiLogin_;
    std::optional<bool> notiLogout_;
};

} // namespace oskel::client
