#pragma once

#include <QObject>

#include "protocol/ConversationRecords.h"

namespace oskel::client {

class ContactTrees;
class OwnPresence;
class PasswordStore;
class SettingsStore;
class UserNotices;
struct SignInState;

// The server's confirmations of changes to the local user's own account: a new password
// (kept in memory, and in the password store when the user had it remembered, so the
// next automatic sign-in works) and new details (shown in the trees and beside the own
// status).
class OwnAccount : public QObject {
    Q_OBJECT
public:
    OwnAccount(SignInState& state, ContactTrees& trees, SettingsStore& settings, UserNotices& notices,
               OwnPresence& presence, QObject* parent = nullptr);

    void setPasswordStore(PasswordStore* store) { passwords_ = store; }

    void passwordChangeArrived(const protocol::TChgPassRecord& record);
    void detailsChangeArrived(const protocol::TChgInfoRecord& record);

signals:
    void passwordChanged();
    void detailsChanged();

private:
    SignInState& state_;
    ContactTrees& trees_;
    SettingsStore& settings_;
    UserNotices& notices_;
    OwnPresence& presence_;
    PasswordStore* passwords_ = nullptr;
};

} // namespace oskel::client
