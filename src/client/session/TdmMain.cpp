#include "client/session/TdmMain.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QNetworkInformation>

#include "client/session/ClientDatabase.h"
#include "client/session/ContactTrees.h"
#include "client/session/IdleTimeSource.h"
#include "client/session/InvitationHandler.h"
#include "client/session/MediaSink.h"
#include "client/session/Presence.h"
#include "client/session/SessionTexts.h"
#include "client/session/SettingsPasswordStore.h"
#include "client/session/SettingsStore.h"
#include "client/session/UdpEndpoint.h"
#include "client/session/UserId.h"
#include "protocol/AddressList.h"
#include "protocol/Datagram.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"

namespace oskel::client {

Q_LOGGING_CATEGORY(lcSession, "oskel.client.session")

using protocol::Command;
using protocol::Frame;

namespace {
QString fromWire(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString fromWire(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string toWire(const QString& s)
{
    return s.toStdString();
}
QString uiText(const char* key)
{
    return SessionTexts::text(QString::fromLatin1(key));
}
} // namespace

TdmMain::TdmMain(SessionOptions options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    ownClock_ = std::make_unique<Clock>();
    clock_ = ownClock_.get();
    ownInvitations_ = std::make_unique<InvitationHandler>();
    invitations_ = ownInvitations_.get();
    ownMedia_ = std::make_unique<MediaSink>();
    media_ = ownMedia_.get();
    udp_ = new UdpEndpoint(this);
    proxy_ = new ProxyConnector(this);
    connect(proxy_, &ProxyConnector::connected, this, &TdmMain::onProxyConnected);
    connect(proxy_, &ProxyConnector::failed, this, &TdmMain::onConnectFailed);

    tmLog_.setInterval(options_.logIntervalMs);
    tmAlive_.setInterval(options_.aliveIntervalMs);
    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(options_.connectTimeoutMs);
    inactivity_.setInterval(options_.inactivityCheckMs);
    networkDebounce_.setSingleShot(true);
    networkDebounce_.setInterval(options_.networkDebounceMs);
    connect(&tmLog_, &QTimer::timeout, this, &TdmMain::tmLogTimer);
    connect(&tmAlive_, &QTimer::timeout, this, &TdmMain::tmAliveTimer);
    connect(&connectTimer_, &QTimer::timeout, this, [this] { onConnectFailed(QStringLiteral("connect timed out")); });
    connect(&inactivity_, &QTimer::timeout, this, &TdmMain::inactivityCheck);
    connect(&networkDebounce_, &QTimer::timeout, this, [this] {
        if (!state_.SignedIn && !state_.StayOffline && !dialogOpen_ && !connectPending_ && !state_.LoginID.isEmpty())
            tmLogTimer();
    });
}

TdmMain::~TdmMain()
{
    closeConnection(true);
}

void TdmMain::setPasswordStore(PasswordStore* store)
{
    passwords_ = store ? store : ownPasswords_.get();
}
void TdmMain::setIdleTimeSource(IdleTimeSource* idle)
{
    idle_ = idle;
    if (idle_ && db_)
        inactivity_.start();
    else if (!idle_)
        inactivity_.stop();
}
void TdmMain::setClock(Clock* clock)
{
    clock_ = clock ? clock : ownClock_.get();
}
void TdmMain::setInvitationHandler(InvitationHandler* handler)
{
    invitations_ = handler ? handler : ownInvitations_.get();
}
void TdmMain::setMediaSink(MediaSink* sink)
{
    media_ = sink ? sink : ownMedia_.get();
}

bool TdmMain::DataModuleCreate()
{
    state_.MyStatus = Presence::Online;
    state_.StayOffline = false;
    const QString path = options_.databasePath.isEmpty() ? ClientDatabase::defaultPath() : options_.databasePath;
    db_ = std::make_unique<ClientDatabase>(path);
    if (!db_->isOpen()) {
        qCWarning(lcSession) << "local database" << path << "cannot be opened:" << db_->error();
        emit messageBox(BoxKind::Error, uiText("s_reinstall"));
        return false;
    }
    settings_ = std::make_unique<SettingsStore>(*db_);
    ownPasswords_ = std::make_unique<SettingsPasswordStore>(*settings_);
    if (!passwords_)
        passwords_ = ownPasswords_.get();
    trees_ = std::make_unique<ContactTrees>(state_, *db_, *clock_);

    if (udp_->StartUdpClient(options_.udpPortFirst, options_.udpPortLast, options_.udpBindAddress))
        state_.LocalUdpPort = udp_->LocalUdpPort();
    else
        emit messageBox(BoxKind::Warning, uiText("s_udpfail"));
    udp_->onInvitation = [this](const protocol::TAVInviteRecord& r, const QHostAddress& from, quint16 port) {
        onUdpInvitation(r, from, port);
    };
    udp_->onAudio = [this](const protocol::AudioDatagram& d, const QHostAddress& from, quint16 port) {
        media_->audio(d, from, port);
    };
    udp_->onVideo = [this](const protocol::VideoDatagram& d, const QHostAddress& from, quint16 port) {
        media_->video(d, from, port);
    };

    tmAlive_.start();
    if (idle_)
        inactivity_.start();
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

void TdmMain::setConnectionState(ConnectionState s)
{
    if (connState_ == s)
        return;
    connState_ = s;
    emit connectionStateChanged(s);
}

// ---- connection ------------------------------------------------------------------

void TdmMain::signIn(const SignInRequest& request)
{
    emit sessionChangedByUser();
    tmLog_.stop();
    closeConnection(true);
    if (state_.SignedIn)
        SetSignedIn(false);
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
    connectToServer(true);
}

void TdmMain::signOut()
{
    emit sessionChangedByUser();
    tmLog_.stop();
    state_.StayOffline = true;
    closeConnection();
}

void TdmMain::connectToServer(bool interactive)
{
    if (connectPending_)
        return;
    ++connectAttempts_;
    connectPending_ = true;
    interactiveConnect_ = interactive;
    setConnectionState(ConnectionState::Connecting);
    if (proxySettings_) {
        proxy_->start(*proxySettings_, host_, port_, options_.connectTimeoutMs);
        return;
    }
    auto* s = new QTcpSocket(this);
    socket_ = s;
    connect(s, &QTcpSocket::connected, this, &TdmMain::onSocketConnected);
    connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError) {
        if (s != socket_)
            return;
        if (connectPending_)
            onConnectFailed(s->errorString());
        else
            closeConnection();
    });
    connectTimer_.start();
    s->connectToHost(host_, port_);
}

void TdmMain::onProxyConnected(int fd)
{
    if (!connectPending_) {
        ::close(fd);
        return;
    }
    auto* s = new QTcpSocket(this);
    if (!s->setSocketDescriptor(fd)) {
        ::close(fd);
        delete s;
        onConnectFailed(QStringLiteral("the proxy's socket cannot be used"));
        return;
    }
    socket_ = s;
    connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError) {
        if (s == socket_)
            closeConnection();
    });
    onSocketConnected();
}

void TdmMain::onSocketConnected()
{
    connectTimer_.stop();
    connectPending_ = false;
    QTcpSocket* s = socket_;
    ++connection_;
    framer_ = std::make_unique<protocol::StreamFramer>(protocol::ReaderSide::Client);
    connect(s, &QTcpSocket::readyRead, this, &TdmMain::onReadyRead);
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
        if (s == socket_)
            closeConnection();
    });
    tmLog_.stop(); // IdTCPClient1Connected
    setConnectionState(ConnectionState::SigningIn);
    // A sign-in that never got the directory asks for it again.
    sendLogin(!interactiveConnect_ && !trees_->UserList().empty());
}

void TdmMain::onConnectFailed(const QString& reason)
{
    if (!connectPending_)
        return;
    qCInfo(lcSession) << "connect to" << host_ << port_ << "failed:" << reason;
    connectTimer_.stop();
    connectPending_ = false;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    setConnectionState(ConnectionState::Disconnected);
    if (interactiveConnect_) {
        emit messageBox(BoxKind::Error, uiText("s_cntfail") + QStringLiteral("\r\n\r\n") + uiText("s_chkset"));
        emit connectFailed();
    }
}

void TdmMain::closeConnection(bool quiet)
{
    connectTimer_.stop();
    const bool pending = connectPending_;
    connectPending_ = false; // a connect under way is abandoned; a late proxy result is dropped
    if (!socket_) {
        if (pending)
            setConnectionState(ConnectionState::Disconnected);
        return;
    }
    QTcpSocket* s = socket_;
    socket_ = nullptr;
    ++connection_;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    setConnectionState(ConnectionState::Disconnected);
    if (!quiet)
        IdTCPClient1Disconnected();
}

void TdmMain::IdTCPClient1Disconnected()
{
    ContactTrees::Batch batch(*trees_);
    SetSignedIn(false);
    if (!state_.StayOffline)
        tmLog_.start();
}

void TdmMain::tmLogTimer()
{
    if (state_.StayOffline || dialogOpen_ || connectPending_)
        return;
    if (!socket_) {
        connectToServer(false);
        return;
    }
    sendLogin(true);
}

void TdmMain::tmAliveTimer()
{
    if (state_.SignedIn)
        sendToServer(protocol::buildAlive());
}

void TdmMain::networkReachable()
{
    networkDebounce_.start();
}

bool TdmMain::sendToServer(const std::vector<std::uint8_t>& message)
{
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 n = socket_->write(reinterpret_cast<const char*>(message.data()), static_cast<qint64>(message.size()));
    if (n != static_cast<qint64>(message.size())) {
        closeConnection();
        return false;
    }
    return true;
}

void TdmMain::sendLogin(bool noDirectory)
{
    protocol::TLoginRecord r;
    r.UserID = toWire(state_.LoginID);
    r.Password = protocol::encipherText(toWire(state_.LoginPassword));
    r.NoDirectory = noDirectory;
    sendToServer(protocol::buildLogin(r));
}

void TdmMain::sendStatus(const QString& status)
{
    protocol::TStatusRecord r;
    r.UserID = toWire(state_.LoginID);
    r.Status = toWire(status);
    sendToServer(protocol::buildStatus(r));
}

QHostAddress TdmMain::serverAddress() const
{
    QHostAddress a(host_);
    if (!a.isNull())
        return a;
    if (socket_ && !state_.UseProxy)
        return socket_->peerAddress();
    const QHostInfo info = QHostInfo::fromName(host_);
    for (const QHostAddress& h : info.addresses())
        if (h.protocol() == QAbstractSocket::IPv4Protocol)
            return h;
    return {};
}

bool TdmMain::sendInvitationToServer(const protocol::TAVInviteRecord& record)
{
    const QHostAddress to = serverAddress();
    if (to.isNull() || state_.ServerUdpPort == 0)
        return false;
    return udp_->send(protocol::buildAVInviteDatagram(record), to, state_.ServerUdpPort);
}

void TdmMain::answerUnknownCall(protocol::TAVInviteRecord turnedAround)
{
    turnedAround.setStage(protocol::AVStage::avsEnd);
    sendInvitationToServer(turnedAround);
}

void TdmMain::showNotice(const QString& title, const QString& text, NoticeIcon icon, int seconds)
{
    emit notice(title, text, icon, seconds);
}

// ---- sign-in state -----------------------------------------------------------------

void TdmMain::SetSignedIn(bool signedIn)
{
    ContactTrees::Batch batch(*trees_);
    if (signedIn) {
        state_.SignedIn = true;
        state_.StayOffline = false;
        setConnectionState(ConnectionState::SignedIn);
        trees_->setSignedIn(true);
        SetMyStatus(state_.MyStatus);
        emit signedInChanged(true);
        emit departmentViewChosen(settings_->GetSetting(state_.LoginID, QStringLiteral("SORTGROUP"),
                                                        QStringLiteral("1")) == QLatin1String("1"));
    } else {
        const bool was = state_.SignedIn;
        state_.SignedIn = false;
        trees_->setSignedIn(false);
        SetMyStatus(Presence::Offline);
        if (was)
            emit signedInChanged(false);
        if (trees_->UserList().empty())
            emit signInPageRequested();
    }
}

void TdmMain::SetMyStatus(const QString& status)
{
    ContactTrees::Batch batch(*trees_);
    TUser* me = trees_->localUser();
    if (me)
        trees_->SetUserStatus(me, status);
    emit myStatusShown(status, me && me->isWoman());
    if (status == Presence::Offline) {
        for (const auto& u : trees_->UserList())
            trees_->SetUserStatus(u.get(), Presence::Offline);
        return;
    }
    state_.MyStatus = status;
    sendStatus(status);
}

void TdmMain::chooseStatus(const QString& status)
{
    if (!state_.SignedIn)
        return;
    if (status == Presence::Invisible && !state_.hasRight(6)) {
        emit messageBox(BoxKind::Warning, uiText("s_noright"));
        return;
    }
    state_.SavedStatus.clear();
    SetMyStatus(status);
}

void TdmMain::inactivityCheck()
{
    if (!idle_ || !state_.SignedIn)
        return;
    if (!settings_->isOn(state_.LoginID, QStringLiteral("CHGSTATUS"), true))
        return;
    const qint64 limit =
        settings_->GetSetting(state_.LoginID, QStringLiteral("LEAVEMIN"), QStringLiteral("5")).toLongLong() * 60;
    const qint64 idle = idle_->idleSeconds();
    if (idle >= limit && state_.MyStatus == Presence::Online) {
        state_.SavedStatus = Presence::Online;
        SetMyStatus(Presence::NotAvailable);
    } else if (idle < limit && !state_.SavedStatus.isEmpty()) {
        const QString back = state_.SavedStatus;
        state_.SavedStatus.clear();
        SetMyStatus(back);
    }
}

bool TdmMain::setting(const QString& key, bool defaultOn)
{
    return settings_->isOn(state_.LoginID, key, defaultOn);
}

// ---- dispatcher --------------------------------------------------------------------

void TdmMain::continueReading()
{
    readScheduled_ = false;
    onReadyRead();
}

void TdmMain::onReadyRead()
{
    // A handler that waits for something (a modal box) must not read under itself; while
    // the rest of a read waits for its turn, new data waits behind it.
    if (!socket_ || !framer_ || dispatching_ || readScheduled_)
        return;
    if (socket_->bytesAvailable() <= 0)
        return;
    const std::uint64_t connection = connection_;
    ++reads_;
    QElapsedTimer took;
    took.start();
    notiLogin_.reset();
    notiLogout_.reset();
    dispatching_ = true;
    {
        // What arrived is handled in pieces within a time budget, so that a burst of
        // messages never holds the window thread for long; the rest follows in the next
        // turn of the event loop. One transaction and one layout change per tree for all
        // that is handled here.
        constexpr qint64 kReadPiece = 8 * 1024;
        constexpr std::int64_t kBudgetNanos = 20'000'000;
        ClientDatabase::Transaction tx(*db_);
        ContactTrees::Batch batch(*trees_);
        while (socket_ && connection == connection_ && socket_->bytesAvailable() > 0 &&
               took.nsecsElapsed() < kBudgetNanos) {
            const QByteArray data = socket_->read(kReadPiece);
            if (data.isEmpty())
                break;
            const bool ok = framer_->feed(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                    static_cast<std::size_t>(data.size())),
                                          [&](const Frame& f) {
                                              if (connection != connection_)
                                                  return; // an earlier message of this read closed the connection
                                              ++framesHandled_;
                                              handleFrame(f);
                                          });
            if (!ok && connection == connection_) {
                ++violations_;
                qCWarning(lcSession) << "framing violation from the server:"
                                     << QString::fromStdString(framer_->error());
                closeConnection();
                break;
            }
        }
    }
    dispatching_ = false;
    const std::int64_t ns = took.nsecsElapsed();
    readNanos_ += ns;
    longestReadNanos_ = std::max(longestReadNanos_, ns);
    if (socket_ && socket_->bytesAvailable() > 0) {
        readScheduled_ = true; // after what else waits, timers and paints too
        QTimer::singleShot(1, this, &TdmMain::continueReading);
    }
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
    case Command::Chat: {
        const auto r = protocol::TChatRecord::decode(f.body);
        emit chatArrived(r, fromWire(f.text1));
        break;
    }
    case Command::AVInvite: {
        const auto r = protocol::TAVInviteRecord::decode(f.body);
        emit invitationArrived(r);
        invitations_->relayedInvitation(*this, r);
        break;
    }
    case Command::MultChat: {
        const auto r = protocol::TMultChatRecord::decode(f.body);
        emit groupMessageArrived(r, fromWire(f.text1), fromWire(f.text2));
        break;
    }
    case Command::FileSend: {
        const auto r = protocol::TFileSendRecord::decode(f.body);
        emit fileOfferArrived(r); // the transfer windows open one for it
        break;
    }
    case Command::Status:
        onStatus(f);
        break;
    case Command::ChgPass:
        onChgPass(f);
        break;
    case Command::ChgInfo:
        onChgInfo(f);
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
    if (state_.SignedIn)
        return; // we sent no "login" while signed in
    const auto reply = protocol::TLoginReply::decode(f.body);
    if (reply.DirectoryLen != 0) {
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
        emit captionChanged(QStringLiteral("Tavro Client-") + fromWire(reply.Organisation));
    udp_->probe(fromWire(reply.ServerAddrs), state_.ServerUdpPort);
    trees_->ApplyOnlineList(fromWire(f.text2));
    SetSignedIn(true);
}

void TdmMain::onFailLog(const Frame& f)
{
    SetSignedIn(false);
    const auto r = protocol::TFailLogRecord::decode(f.body);
    const QString reason = fromWire(r.Reason);
    if (reason == QLatin1String("invalid username") || reason == QLatin1String("invalid password"))
        emit messageBox(BoxKind::Error, uiText("s_wronguser"));
    else
        emit messageBox(BoxKind::Error, reason);
}

void TdmMain::onStatus(const Frame& f)
{
    const auto r = protocol::TStatusRecord::decode(f.body);
    const QString id = fromWire(r.UserID);
    const QString now = fromWire(r.Status);
    TUser* u = trees_->findUser(id);
    if (!u)
        return;
    if (!UserId::same(u->UserLog, state_.LoginID)) {
        const QString& was = u->Status;
        const bool wasOffline = was == Presence::Invisible || was == Presence::Offline;
        const bool signsIn =
            (now == Presence::Online && was != Presence::Online) || (Presence::hasSuffix(now) && wasOffline);
        const bool signsOut = (now == Presence::Offline || now == Presence::Invisible) && Presence::countsAsOnline(was);
        if (signsIn) {
            if (!notiLogin_)
                notiLogin_ = setting(QStringLiteral("NOTILOGIN"), true);
            if (*notiLogin_) {
                emit notice(QString(), id + uiText("s_signin"), NoticeIcon::Information, 10);
                emit playSound(QStringLiteral("Online.wav"));
            }
        }
        if (signsOut) {
            if (!notiLogout_)
                notiLogout_ = setting(QStringLiteral("NOTILOGOUT"), true);
            if (*notiLogout_) {
                emit notice(QString(), id + uiText("s_signout"), NoticeIcon::Information, 10);
                emit playSound(QStringLiteral("Offline.wav"));
            }
        }
    }
    trees_->SetUserStatus(u, now);
}

void TdmMain::onChgPass(const Frame& f)
{
    const auto r = protocol::TChgPassRecord::decode(f.body);
    if (fromWire(r.UserID) != state_.LoginID)
        return;
    emit messageBox(BoxKind::Information, uiText("s_chgpasswd"));
    state_.LoginPassword = fromWire(r.NewPassword);
    // A remembered password follows the change, so the next automatic sign-in works.
    if (settings_->GetSetting(state_.LoginID, QStringLiteral("REMPASSWD"), QStringLiteral("0")) == QLatin1String("1"))
        passwords_->save(state_.LoginID, state_.LoginPassword);
    emit passwordChanged();
}

void TdmMain::onChgInfo(const Frame& f)
{
    const auto r = protocol::TChgInfoRecord::decode(f.body);
    const QString id = fromWire(r.UserID);
    if (id != state_.LoginID)
        return;
    emit messageBox(BoxKind::Information, uiText("s_ChgDetails"));
    TUser* u = nullptr;
    for (const auto& x : trees_->UserList())
        if (x->UserLog == id) {
            u = x.get();
            break;
        }
    if (!u)
        return;
    u->FirstName = fromWire(r.FirstName);
    u->LastName = fromWire(r.LastName);
    state_.LoginName = id;
    SetMyStatus(state_.MyStatus);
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

void TdmMain::onKikOut(const Frame& f)
{
    const auto r = protocol::TKikOutRecord::decode(f.body);
    const QString reason = fromWire(r.Reason);
    closeConnection();
    if (reason != QLatin1String("faillog"))
        emit notice(uiText("s_disconnect"), reason, NoticeIcon::Warning, 30);
    state_.StayOffline = true;
    tmLog_.stop();
    emit signInPageRequested();
}

void TdmMain::onUdpInvitation(const protocol::TAVInviteRecord& record, const QHostAddress& from, quint16 port)
{
    if (fromWire(record.ToID) != state_.LoginID) {
        udp_->countDrop();
        return;
    }
    protocol::TAVInviteRecord r = record;
    protocol::turnAround(r, toWire(state_.LoginID), toWire(state_.LoginName));
    invitations_->directInvitation(*this, r, from, port);
}

} // namespace oskel::client
