#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "client/session/Clock.h"
#include "client/session/ProxyConnector.h"
#include "client/session/SessionOptions.h"
#include "client/session/SignInState.h"
#include "protocol/ConversationRecords.h"
#include "protocol/DatagramRecords.h"
#include "protocol/SessionRecords.h"
#include "protocol/StreamFramer.h"

namespace oskel::client {

class ClientDatabase;
class ContactTrees;
class IdleTimeSource;
class InvitationHandler;
class MediaSink;
class PasswordStore;
class SettingsStore;
class UdpEndpoint;
struct TUser;

// What the user typed in the sign-in dialog.
struct SignInRequest {
    QString userId;
    QString password;
    bool remember = false;
    QString host;
    quint16 port = 7412;
    std::optional<ProxySettings> proxy;
};

// The client's core without any window: the local database and settings, the server
// connection with sign-in, automatic re-sign-in and keep-alive, the dispatcher of
// everything the server sends, the presence trees and the UDP endpoint. Its owner (the
// program, a test, a benchmark) creates it; what it needs from the outside it takes as
// small interfaces or reports by signals. Everything runs on the owner's thread and is
// event-driven; only a proxied connect runs on a worker thread.
class TdmMain : public QObject {
    Q_OBJECT
public:
    enum class BoxKind { Warning, Error, Information, Confirm };
    Q_ENUM(BoxKind)
    enum class NoticeIcon { Information, Warning };
    Q_ENUM(NoticeIcon)
    enum class ConnectionState { Disconnected, Connecting, SigningIn, SignedIn };
    Q_ENUM(ConnectionState)

    explicit TdmMain(SessionOptions options = {}, QObject* parent = nullptr);
    ~TdmMain() override;

    // Interfaces; without them the core uses its defaults (password in T_INI, no
    // inactivity rule, the system clock, unknown calls ended, media dropped). Not owned.
    void setPasswordStore(PasswordStore* store);
    void setIdleTimeSource(IdleTimeSource* idle);
    void setClock(Clock* clock);
    void setInvitationHandler(InvitationHandler* handler);
    void setMediaSink(MediaSink* sink);

    // Start-up: local database, UDP endpoint, timers. False when the database cannot be
    // opened (the error box has been raised; the program ends).
    bool DataModuleCreate();

    // The interactive sign-in: remembers (or forgets) the password, connects (directly
    // or through the proxy) and sends "login" with the directory.
    void signIn(const SignInRequest& request);
    // Signs out by the user's wish: closes the connection, no automatic re-sign-in.
    void signOut();
    void setSignInDialogOpen(bool open) { dialogOpen_ = open; }

    void SetSignedIn(bool signedIn);
    // Shows the own status and, unless it is "Offline", stores it in MyStatus and sends it.
    void SetMyStatus(const QString& status);
    // A status chosen in a menu: only while signed in; "Invisible" needs its right.
    void chooseStatus(const QString& status);

    void tmLogTimer();
    void tmAliveTimer();
    // The network is reachable again: sign in again at once (debounced).
    void networkReachable();

    // Writes a whole message to the server; false when not connected.
    bool sendToServer(const std::vector<std::uint8_t>& message);
    // An "avinvite" to the rendezvous port at the server address of the TCP connection.
    bool sendInvitationToServer(const protocol::TAVInviteRecord& record);
    // The answer to a record whose call we do not know: the turned-around record as
    // "avsEnd" through the server.
    void answerUnknownCall(protocol::TAVInviteRecord turnedAround);
    // Shows a notice through notice() (later issues' handlers use it too).
    void showNotice(const QString& title, const QString& text, NoticeIcon icon, int seconds);

    const SignInState& state() const { return state_; }
    SignInState& state() { return state_; }
    ConnectionState connectionState() const { return connState_; }
    ClientDatabase& database() { return *db_; }
    SettingsStore& settings() { return *settings_; }
    ContactTrees& trees() { return *trees_; }
    UdpEndpoint& udp() { return *udp_; }
    PasswordStore& passwordStore() { return *passwords_; }
    const Clock& clock() const { return *clock_; }
    QString serverHost() const { return host_; }
    // The proxy of the server connection, which file transfers take too.
    const std::optional<ProxySettings>& proxySettings() const { return proxySettings_; }
    quint16 serverPort() const { return port_; }
    // Messages handled, framing violations seen, connect attempts started, reads dispatched.
    std::uint64_t framesHandled() const { return framesHandled_; }
    std::uint64_t framingViolations() const { return violations_; }
    std::uint64_t connectAttempts() const { return connectAttempts_; }
    std::uint64_t readsHandled() const { return reads_; }
    // Time spent handling reads, in all and the longest single read (for benchmarks).
    std::int64_t readNanos() const { return readNanos_; }
    std::int64_t longestReadNanos() const { return longestReadNanos_; }
    bool tmLogActive() const { return tmLog_.isActive(); }

signals:
    void messageBox(oskel::client::TdmMain::BoxKind kind, const QString& text);
    void notice(const QString& title, const QString& text, oskel::client::TdmMain::NoticeIcon icon, int seconds);
    void playSound(const QString& file);
    void connectionStateChanged(oskel::client::TdmMain::ConnectionState state);
    void signedInChanged(bool signedIn);
    // The user signed in or out by hand: conversations and transfers of the old session end.
    void sessionChangedByUser();
    // The interactive connect failed (the error box has been raised).
    void connectFailed();
    // The presentation of the own status changed ("Offline" while signed out).
    void myStatusShown(const QString& status, bool woman);
    void captionChanged(const QString& caption);
    void hideMainWindowRequested(); // "MINRUN" after a full sign-in
    void signInPageRequested();
    void departmentViewChosen(bool departments); // "SORTGROUP" at every sign-in
    // Messages for the later parts. They are emitted while the read that brought them is
    // handled, inside its database transaction.
    void chatArrived(const oskel::protocol::TChatRecord& record, const QString& text);
    void groupMessageArrived(const oskel::protocol::TMultChatRecord& record, const QString& memberList,
                             const QString& text);
    void fileOfferArrived(const oskel::protocol::TFileSendRecord& record);
    void invitationArrived(const oskel::protocol::TAVInviteRecord& record);
    void passwordChanged();
    void detailsChanged();

private:
    void setConnectionState(ConnectionState s);
    void connectToServer(bool interactive);
    void onSocketConnected();
    void onConnectFailed(const QString& reason);
    void onProxyConnected(int fd);
    void adoptSocket(QTcpSocket* socket);
    // Closes the connection and runs the disconnect handling (unless `quiet`).
    void closeConnection(bool quiet = false);
    void IdTCPClient1Disconnected();
    void sendLogin(bool noDirectory);
    void sendStatus(const QString& status);
    void onReadyRead();
    void continueReading();
    void handleFrame(const protocol::Frame& frame);
    void onSucLog(const protocol::Frame& frame);
    void onFailLog(const protocol::Frame& frame);
    void onStatus(const protocol::Frame& frame);
    void onChgPass(const protocol::Frame& frame);
    void onChgInfo(const protocol::Frame& frame);
    void onKikOut(const protocol::Frame& frame);
    void onUdpInvitation(const protocol::TAVInviteRecord& record, const QHostAddress& from, quint16 port);
    void inactivityCheck();
    QHostAddress serverAddress() const;
    bool setting(const QString& key, bool defaultOn);

    SessionOptions options_;
    SignInState state_;
    std::unique_ptr<ClientDatabase> db_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<PasswordStore> ownPasswords_;
    std::unique_ptr<Clock> ownClock_;
    std::unique_ptr<InvitationHandler> ownInvitations_;
    std::unique_ptr<MediaSink> ownMedia_;
    PasswordStore* passwords_ = nullptr;
    Clock* clock_ = nullptr;
    InvitationHandler* invitations_ = nullptr;
    MediaSink* media_ = nullptr;
    IdleTimeSource* idle_ = nullptr;
    std::unique_ptr<ContactTrees> trees_;
    UdpEndpoint* udp_ = nullptr;
    ProxyConnector* proxy_ = nullptr;

    QTcpSocket* socket_ = nullptr;
    std::unique_ptr<protocol::StreamFramer> framer_;
    std::uint64_t connection_ = 0; // counts connections; a handler that closes one ends its read
    QString host_;
    quint16 port_ = 0;
    std::optional<ProxySettings> proxySettings_;
    bool connectPending_ = false;
    bool interactiveConnect_ = false;
    bool readScheduled_ = false; // the rest of a read waits for the next turn
    bool dialogOpen_ = false;
    bool dispatching_ = false;
    ConnectionState connState_ = ConnectionState::Disconnected;

    QTimer tmLog_;
    QTimer tmAlive_;
    QTimer connectTimer_;
    QTimer inactivity_;
    QTimer networkDebounce_;

    // Switch settings read once per read that needs them.
    std::optional<bool> notiLogin_;
    std::optional<bool> notiLogout_;

    std::uint64_t framesHandled_ = 0;
    std::uint64_t violations_ = 0;
    std::uint64_t connectAttempts_ = 0;
    std::uint64_t reads_ = 0;
    std::int64_t readNanos_ = 0;
    std::int64_t longestReadNanos_ = 0;
};

} // namespace oskel::client
