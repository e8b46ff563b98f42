#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace oskel::client {

class ContactTrees;
class IdleTimeSource;
class RecordSender;
class UserNotices;
class UserSettings;
struct SignInState;

// The local user's own presence: shows it, keeps it in MyStatus and announces it to the
// server with "status"; the status menus' choice; and the inactivity rule, which turns
// "Online" into "N/A" after LEAVEMIN idle minutes (while CHGSTATUS is on) and back when
// the user returns.
class OwnPresence : public QObject {
    Q_OBJECT
public:
    OwnPresence(SignInState& state, ContactTrees& trees, RecordSender& sender, UserSettings& settings,
                UserNotices& notices, int inactivityCheckMs, QObject* parent = nullptr);

    // Without a source (the default) the inactivity rule does not run. Not owned.
    void setIdleTimeSource(IdleTimeSource* idle);

    // Shows the own status and, unless it is "Offline", stores it in MyStatus and sends it.
    // "Offline" shows every user offline and sends nothing.
    void SetMyStatus(const QString& status);
    // A status chosen in a menu: only while signed in; "Invisible" needs its right.
    void chooseStatus(const QString& status);

signals:
    // The presentation of the own status changed ("Offline" while signed out).
    void myStatusShown(const QString& status, bool woman);

private:
    void inactivityCheck();

    SignInState& state_;
    ContactTrees& trees_;
    RecordSender& sender_;
    UserSettings& settings_;
    UserNotices& notices_;
    IdleTimeSource* idle_ = nullptr;
    QTimer inactivity_;
};

} // namespace oskel::client
