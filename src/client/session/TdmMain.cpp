/*
 * The session core. It owns the server connection, the UDP endpoint, the local database with its
 * settings, the contact trees, and the presence and account parts, and it drives sign-in over
 * them. DataModuleCreate must succeed before any other call, because signIn, the timers and the
 * dispatcher all dereference the parts it builds. signIn stores the credentials and opens the
 * connection. onConnected sends "login". Each read the connection handles runs inside a database
 * transaction and a tree batch, from readBegins to readEnds, and handleFrame sends each frame to
 * its handler or re-emits it on SessionEvents. A lost connection starts the tmLog retry timer
 * unless the user chose to stay offline.
 */
#include "client/session/TdmMain.h"

#include <QLoggingCategory>
#include <QNetworkInformation>

#include "client/session/CallRendezvous.h"
#include "client/session/IdleTimeSource.h"
#include "client/session/OwnAccount.h"
#include "client/session/OwnPresence.h"
#include "client/session/PeerPresence.h"
#include "client/session/Presence.h"
#include "client/session/ServerConnection.h"
#include "client/session/SessionTexts.h"
#include "client/session/SettingsPasswordStore.h"
#include "client/session/SettingsStore.h"
#include "client/session/UdpEndpoint.h"
#include "client/session/WireText.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"

namespace oskel::client {

Q_LOGGING_CATEGORY(lcSession, "oskel.client.session")

using protocol::Command;
using protocol::Frame;

namespace {
QString uiText(const char* key)
{
    return SessionTexts::text(QString::fromLatin1(key));
}
} // namespace

// Only the connection, the UDP endpoint and the timers are set up here, with this object as their
// parent; everything that needs the database waits for DataModuleCreate.
TdmMain::TdmMain(SessionOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), notices_(state_)
{
    udp_ = new UdpEndpoint(this);
    connection_ = new ServerConnection(options_.connectTimeoutMs, this);
    connect(connection_, &ServerConnection::connected, this, &TdmMain::onConnected);
    connect(connection_, &ServerConnection::connectFailed, this, &TdmMain::onConnectFailed);
    // The state is set to Disconnected first, so listeners see that before the sign-in state
    // drops.
    connect(connection_, &ServerConnection::disconnected, this, [this] {
        setConnectionState(ConnectionState::Disconnected);
        IdTCPClient1Disconnected();
    });
    connect(connection_, &ServerConnection::readBegins, this, &TdmMain::readBegins);
    connect(connection_, &ServerConnection::frameArrived, this, &TdmMain::handleFrame);
    connect(connection_, &ServerConnection::readEnds, this, &TdmMain::readEnds);

    tmLog_.setInterval(options_.logIntervalMs);
    tmAlive_.setInterval(options_.aliveIntervalMs);
    networkDebounce_.setSingleShot(true);
    networkDebounce_.setInterval(options_.networkDebounceMs);
    connect(&tmLog_, &QTimer::timeout, this, &TdmMain::tmLogTimer);
    connect(&tmAlive_, &QTimer::timeout, this, &TdmMain::tmAliveTimer);
    // The timer is single-shot and is restarted on each reachability report, so a burst of reports
    // leads to one attempt. That attempt runs only when signed out, not told to stay offline, no
    // dialog is open, no connect is under way, and a user id is known.
    connect(&networkDebounce_, &QTimer::timeout, this, [this] {
        if (!state_.SignedIn && !state_.StayOffline && !dialogOpen_ && !connection_->connecting() &&
            !state_.LoginID.isEmpty())
            tmLogTimer();
    });
}

TdmMain::~TdmMain()
{
    // A quiet close emits no disconnected, so IdTCPClient1Disconnected does not run while the
    // parts it uses are being destroyed.
    connection_->close(true);
}

void TdmMain::setPasswordStore(PasswordStore* store)
{
    // Passing null falls back to the built-in store. Before DataModuleCreate that store does not
    // exist yet, so passwords_ stays null until DataModuleCreate fills it.
    passwords_ = store ? store : ownPasswords_.get();
    if (ownAccount_)
        ownAccount_->setPasswordStore(passwords_);
}
void TdmMain::setIdleTimeSource(IdleTimeSource* idle)
{
    idle_ = idle;
    if (ownPresence_)
        ownPresence_->setIdleTimeSource(idle_);
}
void TdmMain::setClock(Clock* clock)
{
    // Passing null restores the built-in clock; services() hands out whatever clock_ points to
    // when it is called.
    clock_ = clock ? clock : &ownClock_;
}

bool TdmMain::DataModuleCreate()
{
    // The database is opened before everything else because the settings, the trees and the
    // account all need it. If it fails, an error box is shown and false is returned with none of
    // the other parts built.
    state_.MyStatus = Presence::Online;
    state_.StayOffline = false;
    const QString path = options_.databasePath.isEmpty() ? ClientDatabase::defaultPath() : options_.databasePath;
    db_ = std::make_unique<ClientDatabase>(path);
    if (!db_->isOpen()) {
        qCWarning(lcSession) << "local database" << path << "cannot be opened:" << db_->error();
        notices_.box(UserNotices::BoxKind::Error, uiText("s_reinstall"));
        return false;
    }
    settings_ = std::make_unique<SettingsStore>(*db_);
    userSettings_ = std::make_unique<UserSettings>(*settings_, state_);
    ownPasswords_ = std::make_unique<SettingsPasswordStore>(*settings_);
    // A password store injected before this call is kept; only a null passwords_ gets the built-in
    // one.
    if (!passwords_)
        passwords_ = ownPasswords_.get();
    trees_ = std::make_unique<ContactTrees>(state_, *db_, *clock_);
    connect(trees_.get(), &ContactTrees::userStatusChanged, &events_, &SessionEvents::userStatusChanged);
    ownPresence_ = std::make_unique<OwnPresence>(state_, *trees_, *connection_, *userSettings_, notices_,
                                                 options_.inactivityCheckMs);
    peerPresence_ = std::make_unique<PeerPresence>(state_, *trees_, *userSettings_, notices_);
    ownAccount_ = std::make_unique<OwnAccount>(state_, *trees_, *settings_, notices_, *ownPresence_);
    ownAccount_->setPasswordStore(passwords_);

    // The endpoint binds a port in the given range (1974 to 1984 by default). If that fails, only
    // a warning is shown and setup continues without LocalUdpPort.
    if (udp_->StartUdpClient(options_.udpPortFirst, options_.udpPortLast, options_.udpBindAddress))
        state_.LocalUdpPort = udp_->LocalUdpPort();
    else
        notices_.box(UserNotices::BoxKind::Warning, uiText("s_udpfail"));
    rendezvous_ = std::make_unique<CallRendezvous>(state_, *udp_, *connection_);

    // Keep-alives start here, but tmAliveTimer sends one only while signed in.
    tmAlive_.start();
    if (idle_)
        ownPresence_->setIdleTimeSource(idle_);
    // When the reachability backend cannot be loaded, the network is not watched. Only Online and
    // Site reachability trigger a re-sign-in.
    if (options_.watchNetwork &&
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability r) {
                    if (r == QNetworkInformation::Reachability::Online || r == QNetworkInformation::Reachability::Site)
                        networkReachable();
                });
    }
    return true;
}

SessionServices TdmMain::services()
{
    // The connection is the sender, and this object is the route, through serverIPs() and
    // proxySettings().
    return SessionServices{state_, events_, *connection_, *trees_, *userSettings_, notices_, *clock_, *db_, *this};
}

const std::vector<TServerIP>& TdmMain::serverIPs() const
{
    // These are the addresses of the last sign-in reply, with what the UDP probe found for each.
    return udp_->serverIPs();
}

void TdmMain::setConnectionState(ConnectionState s)
{
    // The signal is emitted only on a real change, so repeated Disconnected calls stay silent.
    if (connState_ == s)
        return;
    connState_ = s;
    emit connectionStateChanged(s);
}

// ---- connection ------------------------------------------------------------------

void TdmMain::signIn(const SignInRequest& request)
{
    // The cores are told first, so they end the old session's conversations before it closes. The
    // retry timer is stopped and the close is quiet, so no disconnected handling starts tmLog
    // again.
    emit events_.sessionChangedByUser();
    tmLog_.stop();
    closeConnection(true);
    if (state_.SignedIn)
        SetSignedIn(false);
    peerPresence_->forgetConnection();
    // REMPASSWD is stored as "1" or "0" for this user.
    settings_->SetSetting(request.userId, QStringLiteral("REMPASSWD"),
                          request.remember ? QStringLiteral("1") : QStringLiteral("0"));
    // The password is kept only when the user asked for it.
    if (request.remember)
        passwords_->save(request.userId, request.password);
    else
        passwords_->forget(request.userId);
    state_.LoginID = request.userId;
    state_.LoginPassword = request.password;
    state_.StayOffline = false;
    host_ = request.host;
    port_ = request.port;
    proxySettings_ = request.proxy;
    state_.UseProxy = request.proxy.has_value();
    // The request is kept until the server answers. SucLog drops it, and FailLog clears its
    // password when the credentials were wrong.
    unconfirmed_ = request;
    // An interactive connect shows the error box if it fails.
    connectToServer(true);
}

void TdmMain::signOut()
{
    emit events_.sessionChangedByUser();
    tmLog_.stop();
    // StayOffline is set before the close, so the disconnected handling does not start tmLog.
    state_.StayOffline = true;
    closeConnection();
}

void TdmMain::connectToServer(bool interactive)
{
    // While a connect is under way, a second call is dropped and the first call's interactive flag
    // stays.
    if (connection_->connecting())
        return;
    interactiveConnect_ = interactive;
    setConnectionState(ConnectionState::Connecting);
    connection_->open(host_, port_, proxySettings_);
}

void TdmMain::onConnected()
{
    tmLog_.stop(); // IdTCPClient1Connected
    setConnectionState(ConnectionState::SigningIn);
    // A sign-in that never got the directory asks for it again.
    sendLogin(!interactiveConnect_ && !trees_->UserList().empty());
}

void TdmMain::onConnectFailed()
{
    setConnectionState(ConnectionState::Disconnected);
    // Only an interactive attempt shows a box. tmLog_ is left as it was: running after an
    // automatic attempt, so its next tick retries, and stopped after signIn.
    if (interactiveConnect_) {
        notices_.box(UserNotices::BoxKind::Error, uiText("s_cntfail") + QStringLiteral("\r\n\r\n") + uiText("s_chkset"));
        emit connectFailed();
    }
}

void TdmMain::closeConnection(bool quiet)
{
    connection_->close(quiet); // when not quiet, the disconnect handling runs from its signal
    setConnectionState(ConnectionState::Disconnected);
}

void TdmMain::IdTCPClient1Disconnected()
{
    // The batch is held across SetSignedIn, so the tree changes it makes fall inside one batch.
    ContactTrees::Batch batch(*trees_);
    SetSignedIn(false);
    // Retries start only when the user did not choose to go offline; signOut and KikOut set
    // StayOffline first.
    if (!state_.StayOffline)
        tmLog_.start();
}

void TdmMain::tmLogTimer()
{
    // Nothing happens while a dialog is open or a connect is under way; the next tick tries again.
    if (state_.StayOffline || dialogOpen_ || connection_->connecting())
        return;
    // Without a socket, this starts an automatic connect. With one, it only sends login again,
    // without asking for the directory.
    if (!connection_->hasSocket()) {
        connectToServer(false);
        return;
    }
    sendLogin(true);
}

void TdmMain::tmAliveTimer()
{
    if (state_.SignedIn)
        connection_->sendToServer(protocol::buildAlive());
}

void TdmMain::networkReachable()
{
    networkDebounce_.start();
}

void TdmMain::sendLogin(bool noDirectory)
{
    protocol::TLoginRecord r;
    r.UserID = toWire(state_.LoginID);
    // Only the enciphered form goes on the wire; the plain password stays in LoginPassword.
    r.Password = protocol::encipherText(toWire(state_.LoginPassword));
    r.NoDirectory = noDirectory;
    connection_->sendToServer(protocol::buildLogin(r));
}

// ---- sign-in state -----------------------------------------------------------------

void TdmMain::SetSignedIn(bool signedIn)
{
    ContactTrees::Batch batch(*trees_);
    if (signedIn) {
        // Signing in clears StayOffline and restores the status kept in MyStatus. SORTGROUP
        // defaults to "1", which chooses the department view.
        state_.SignedIn = true;
        state_.StayOffline = false;
        setConnectionState(ConnectionState::SignedIn);
        trees_->setSignedIn(true);
        ownPresence_->SetMyStatus(state_.MyStatus);
        emit events_.signedInChanged(true);
        emit departmentViewChosen(userSettings_->value(QStringLiteral("SORTGROUP"), QStringLiteral("1")) ==
                                  QLatin1String("1"));
    } else {
        // connectionLost and signedInChanged(false) fire only on a real sign-out, so a FailLog
        // received while already signed out does not repeat them.
        const bool was = state_.SignedIn;
        if (was)
            peerPresence_->connectionLost();
        state_.SignedIn = false;
        trees_->setSignedIn(false);
        ownPresence_->SetMyStatus(Presence::Offline);
        if (was)
            emit events_.signedInChanged(false);
        // With no directory loaded, the only page that can be shown is the sign-in page.
        if (trees_->UserList().empty())
            emit signInPageRequested();
    }
}

// ---- dispatcher --------------------------------------------------------------------

void TdmMain::readBegins()
{
    // Every frame of one read shares this transaction and batch. emplace replaces any that were
    // left open.
    readTransaction_.emplace(*db_);
    readBatch_.emplace(*trees_);
    peerPresence_->readBegins();
}

void TdmMain::readEnds()
{
    // The batch ends before the transaction, so tree updates are written while the transaction is
    // still open.
    readBatch_.reset();
    readTransaction_.reset();
}

void TdmMain::handleFrame(const Frame& f)
{
    switch (f.command) {
    case Command::SucLog:
        onSucLog(f);
        break;
    case Command::FailLog:
        onFailLog(f);
        break;
    case Command::Chat:
        emit events_.chatArrived(protocol::TChatRecord::decode(f.body), fromWire(f.text1));
        break;
    case Command::AVInvite: {
        const auto r = protocol::TAVInviteRecord::decode(f.body);
        emit events_.invitationArrived(r);
        // Cores get the invitation first, then the rendezvous gets it as relayed through the
        // server.
        rendezvous_->relayedInvitation(r);
        break;
    }
    case Command::MultChat:
        emit events_.groupMessageArrived(protocol::TMultChatRecord::decode(f.body), fromWire(f.text1),
                                         fromWire(f.text2));
        break;
    case Command::FileSend:
        emit events_.fileOfferArrived(protocol::TFileSendRecord::decode(f.body)); // the transfers open one for it
        break;
    case Command::Status:
        peerPresence_->statusArrived(protocol::TStatusRecord::decode(f.body));
        break;
    case Command::ChgPass:
        ownAccount_->passwordChangeArrived(protocol::TChgPassRecord::decode(f.body));
        break;
    case Command::ChgInfo:
        ownAccount_->detailsChangeArrived(protocol::TChgInfoRecord::decode(f.body));
        break;
    case Command::KikOut:
        onKikOut(f);
        break;
    default:
        break; // the framer skips what a client does not take
    }
}

void TdmMain::onSucLog(const Frame& f)
{
    // A SucLog that arrives while signed in is ignored.
    if (state_.SignedIn)
        return; // we sent no "login" while signed in
    const auto reply = protocol::TLoginReply::decode(f.body);
    unconfirmed_.reset();
    // DirectoryLen 0 answers a login that asked for no directory. In that case the trees and the
    // saved server, port and user id stay as they are.
    if (reply.DirectoryLen != 0) {
        // MINRUN is read for the machine-wide USERID before this sign-in overwrites it, so the
        // choice of the previous user applies.
        const QString lastUser = settings_->GetSetting(QString(), QStringLiteral("USERID"), QString());
        if (settings_->GetSetting(lastUser, QStringLiteral("MINRUN"), QStringLiteral("0")) == QLatin1String("1"))
            emit hideMainWindowRequested();
        settings_->SetSetting(QString(), QStringLiteral("SERVER"), host_);
        settings_->SetSetting(QString(), QStringLiteral("PORT"), QString::number(port_));
        settings_->SetSetting(QString(), QStringLiteral("USERID"), state_.LoginID);
        state_.LoginName = fromWire(reply.FirstName);
        trees_->BuildTrees(fromWire(f.text1));
    }
    state_.ServerTcpPort = reply.TcpPort;
    state_.ServerFtpPort = reply.FtpPort;
    state_.ServerUdpPort = reply.UdpPort;
    state_.Rights = fromWire(reply.Rights);
    state_.MsgEncrypted = reply.EncryptMsg ? 1 : 0;
    state_.FileLimitMB = reply.FileSizeLimit;
    if (!reply.Organisation.empty())
        emit captionChanged(QStringLiteral("Oskel Client-") + fromWire(reply.Organisation));
    // The probe and the online list are handled before SetSignedIn, so listeners of the sign-in
    // state see fresh presence and routes.
    udp_->probe(fromWire(reply.ServerAddrs), state_.ServerUdpPort);
    trees_->ApplyOnlineList(fromWire(f.text2));
    SetSignedIn(true);
}

void TdmMain::onFailLog(const Frame& f)
{
    SetSignedIn(false);
    const auto r = protocol::TFailLogRecord::decode(f.body);
    const QString reason = fromWire(r.Reason);
    // Only these two exact lowercase reasons count as wrong credentials. Any other reason is shown
    // to the user word for word.
    const bool wrong = reason == QLatin1String("invalid username") || reason == QLatin1String("invalid password");
    if (wrong && unconfirmed_)
        unconfirmed_->password.clear();
    if (wrong)
        notices_.box(UserNotices::BoxKind::Error, uiText("s_wronguser"));
    else
        notices_.box(UserNotices::BoxKind::Error, reason);
}

void TdmMain::onKikOut(const Frame& f)
{
    const auto r = protocol::TKikOutRecord::decode(f.body);
    const QString reason = fromWire(r.Reason);
    // The close is not quiet, so disconnected still reaches IdTCPClient1Disconnected when a socket
    // was there. The reason "faillog" closes without a notice.
    state_.StayOffline = true; // no automatic re-sign-in after this
    closeConnection();
    if (reason != QLatin1String("faillog"))
        notices_.notice(uiText("s_disconnect"), reason, UserNotices::NoticeIcon::Warning, 30);
    tmLog_.stop();
    emit signInPageRequested();
}

} // namespace oskel::client
