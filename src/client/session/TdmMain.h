#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>

#include "client/session/ClientDatabase.h"
#include "client/session/Clock.h"
#include "client/session/ContactTrees.h"
#include "client/session/ProxyConnector.h"
#include "client/session/ServerConnection.h"
#include "client/session/ServerRoute.h"
#include "client/session/SessionEvents.h"
#include "client/session/SessionOptions.h"
#include "client/session/SessionServices.h"
#include "client/session/SignInState.h"
#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"
#include "protocol/StreamFramer.h"

namespace oskel::client {

class CallRendezvous;
class IdleTimeSource;
class OwnAccount;
class OwnPresence;
class PasswordStore;
class PeerPresence;
class SettingsStore;
class UdpEndpoint;

// What the user typed in the sign-in dialog.
struct SignInRequest {
    QString userId;
    QString password;
    bool remember = false;
    QString host;
    quint16 port = 7412;
    std::optional<ProxySettings> proxy;
};

// The session core: start-up (local database, settings, trees, UDP endpoint), the
// sign-in state machine (interactive sign-in, sign-out, automatic re-sign-in and
// keep-alive) and the dispatcher, which hands every message the server sends to the
// part that owns it. The connection, the own presence, the others' presence, the own
// account, the call rendezvous and the notices are parts of their own; the cores after
// the session are given services(), never this class. Everything runs on the owner's
// thread and is event-driven.
class TdmMain : public QObject, public ServerRoute {
    Q_OBJECT
public:
    enum class ConnectionState { Disconnected, Connecting, SigningIn, SignedIn };
    Q_ENUM(ConnectionState)

    explicit TdmMain(SessionOptions options = {}, QObject* parent = nullptr);
    ~TdmMain() override;

    // Interfaces; without them the core uses its defaults (password in T_INI, no
    // inactivity rule, the system clock). Not owned. The clock is set before start-up.
    void setPasswordStore(PasswordStore* store);
    void setIdleTimeSource(IdleTimeSource* idle);
    void setClock(Clock* clock);

    // Start-up: local database, UDP endpoint, timers. False when the database cannot be
    // opened (the error box has been raised; the program ends).
    bool DataModuleCreate();

    // The interactive sign-in: remembers (or forgets) the password, connects (directly
    // or through the proxy) and sends "login" with the directory.
    void signIn(const SignInRequest& request);
    // Signs out by the user's wish: closes the connection, no automatic re-sign-in.
    void signOut();
    void setSignInDialogOpen(bool open) { dialogOpen_ = open; }
    // The last sign-in by hand while it has not succeeded: what the user typed, for the
    // sign-in dialog to show again (without the password after a wrong one).
    const std::optional<SignInRequest>& unconfirmedRequest() const { return unconfirmed_; }

    void SetSignedIn(bool signedIn);

    void tmLogTimer();
    void tmAliveTimer();
    // The network is reachable again: sign in again at once (debounced).
    void networkReachable();

    // What the cores after the session are given (valid after DataModuleCreate).
    SessionServices services();

    const SignInState& state() const { return state_; }
    SignInState& state() { return state_; }
    ConnectionState connectionState() const { return connState_; }
    ClientDatabase& database() { return *db_; }
    SettingsStore& settings() { return *settings_; }
    UserSettings& userSettings() { return *userSettings_; }
    ContactTrees& trees() { return *trees_; }
    UdpEndpoint& udp() { return *udp_; }
    PasswordStore& passwordStore() { return *passwords_; }
    const Clock& clock() const { return *clock_; }
    ServerConnection& connection() { return *connection_; }
    SessionEvents& events() { return events_; }
    UserNotices& notices() { return notices_; }
    OwnPresence& ownPresence() { return *ownPresence_; }
    OwnAccount& ownAccount() { return *ownAccount_; }
    CallRendezvous& rendezvous() { return *rendezvous_; }
    QString serverHost() const { return host_; }
    quint16 serverPort() const { return port_; }
    // The proxy of the server connection, which file transfers take too.
    const std::optional<ProxySettings>& proxySettings() const override { return proxySettings_; }
    const std::vector<TServerIP>& serverIPs() const override;
    bool tmLogActive() const { return tmLog_.isActive(); }

signals:
    void connectionStateChanged(oskel::client::TdmMain::ConnectionState state);
    // The interactive connect failed (the error box has been raised).
    void connectFailed();
    void captionChanged(const QString& caption);
    void hideMainWindowRequested(); // "MINRUN" after a full sign-in
    void signInPageRequested();
    void departmentViewChosen(bool departments); // "SORTGROUP" at every sign-in

private:
    void setConnectionState(ConnectionState s);
    void connectToServer(bool interactive);
    void onConnected();
    void onConnectFailed();
    // Closes the connection and runs the disconnect handling (unless `quiet`).
    void closeConnection(bool quiet = false);
    void IdTCPClient1Disconnected();
    void sendLogin(bool noDirectory);
    void readBegins();
    void readEnds();
    void handleFrame(const protocol::Frame& frame);
    void onSucLog(const protocol::Frame& frame);
    void onFailLog(const protocol::Frame& frame);
    void onKikOut(const protocol::Frame& frame);

    SessionOptions options_;
    SignInState state_;
    SessionEvents events_;
    UserNotices notices_;
    std::unique_ptr<ClientDatabase> db_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<UserSettings> userSettings_;
    std::unique_ptr<PasswordStore> ownPasswords_;
    Clock ownClock_;
    PasswordStore* passwords_ = nullptr;
    Clock* clock_ = &ownClock_;
    IdleTimeSource* idle_ = nullptr;
    std::unique_ptr<ContactTrees> trees_;
    UdpEndpoint* udp_ = nullptr;
    ServerConnection* connection_ = nullptr;
    std::unique_ptr<OwnPresence> ownPresence_;
    std::unique_ptr<PeerPresence> peerPresence_;
    std::unique_ptr<OwnAccount> ownAccount_;
    std::unique_ptr<CallRendezvous> rendezvous_;

    QString host_;
    quint16 port_ = 0;
    std::optional<ProxySettings> proxySettings_;
    std::optional<SignInRequest> unconfirmed_;
    bool interactiveConnect_ = false;
    bool dialogOpen_ = false;
    ConnectionState connState_ = ConnectionState::Disconnected;

    // One transaction and one layout change per tree for everything a read brings.
    std::optional<ClientDatabase::Transaction> readTransaction_;
    std::optional<ContactTrees::Batch> readBatch_;

    QTimer tmLog_;
    QTimer tmAlive_;
    QTimer networkDebounce_;
};

} // namespace oskel::client
