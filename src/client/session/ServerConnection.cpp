/*
 * Owns the TCP connection to the server. open connects either directly or through ProxyConnector,
 * and both paths end in onSocketConnected or onConnectFailed. Incoming bytes pass through a
 * StreamFramer and come out as frameArrived signals between readBegins and readEnds. serial_
 * changes whenever the socket is replaced or closed, so a read loop, frame callback or late signal
 * from an earlier socket does nothing. connectPending_ stops a second outcome of one attempt from
 * being reported.
 */
#include "client/session/ServerConnection.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QLoggingCategory>

namespace oskel::client {

Q_LOGGING_CATEGORY(lcConnection, "oskel.client.connection")

ServerConnection::ServerConnection(int connectTimeoutMs, QObject* parent)
    : QObject(parent), connectTimeoutMs_(connectTimeoutMs)
{
    proxy_ = new ProxyConnector(this);
    connect(proxy_, &ProxyConnector::connected, this, &ServerConnection::onProxyConnected);
    connect(proxy_, &ProxyConnector::failed, this, &ServerConnection::onConnectFailed);
    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(connectTimeoutMs_);
    // The timer covers only a direct connect; a proxy attempt is bounded by the timeout passed to
    // curl.
    connect(&connectTimer_, &QTimer::timeout, this, [this] { onConnectFailed(QStringLiteral("connect timed out")); });
}

ServerConnection::~ServerConnection()
{
    close(true);
}

void ServerConnection::open(const QString& host, quint16 port, const std::optional<ProxySettings>& proxy)
{
    if (connectPending_)
        return;
    ++connectAttempts_;
    connectPending_ = true;
    host_ = host;
    port_ = port;
    if (proxy) {
        proxy_->start(*proxy, host_, port_, connectTimeoutMs_);
        return;
    }
    auto* s = new QTcpSocket(this);
    socket_ = s;
    connect(s, &QTcpSocket::connected, this, &ServerConnection::onSocketConnected);
    connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError) {
        // Signals of a socket already replaced or dropped are ignored. During the attempt an error
        // counts as a failed connect. Afterwards it closes the connection and emits disconnected.
        if (s != socket_)
            return;
        if (connectPending_)
            onConnectFailed(s->errorString());
        else
            close();
    });
    connectTimer_.start();
    s->connectToHost(host_, port_);
}

void ServerConnection::onProxyConnected(int fd)
{
    // The attempt was closed meanwhile, so nothing takes the descriptor and it is closed here.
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
            close();
    });
    onSocketConnected();
}

void ServerConnection::onSocketConnected()
{
    connectTimer_.stop();
    connectPending_ = false;
    QTcpSocket* s = socket_;
    // A new serial and a new framer, so no partial frame or read loop of an earlier connection
    // carries over.
    ++serial_;
    framer_ = std::make_unique<protocol::StreamFramer>(protocol::ReaderSide::Client);
    connect(s, &QTcpSocket::readyRead, this, &ServerConnection::onReadyRead);
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
        if (s == socket_)
            close();
    });
    emit connected();
}

void ServerConnection::onConnectFailed(const QString& reason)
{
    // Keeps a timeout and a socket error from both reporting the same attempt.
    if (!connectPending_)
        return;
    qCInfo(lcConnection) << "connect to" << host_ << port_ << "failed:" << reason;
    connectTimer_.stop();
    connectPending_ = false;
    if (socket_) {
        // Signals are cut first so abort does not re-enter these handlers. deleteLater is used
        // because this may run inside the socket's own signal.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    emit connectFailed(reason);
}

void ServerConnection::close(bool quiet)
{
    connectTimer_.stop();
    connectPending_ = false;
    if (!socket_)
        return;
    QTcpSocket* s = socket_;
    socket_ = nullptr;
    // The new serial stops a read loop in progress and drops the rest of its frames.
    ++serial_;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    // The destructor passes quiet, so no signal is emitted during teardown.
    if (!quiet)
        emit disconnected();
}

bool ServerConnection::sendToServer(const std::vector<std::uint8_t>& message)
{
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 n = socket_->write(reinterpret_cast<const char*>(message.data()), static_cast<qint64>(message.size()));
    // A short or failed write counts as a lost connection: the socket is closed and disconnected
    // is emitted.
    if (n != static_cast<qint64>(message.size())) {
        close();
        return false;
    }
    return true;
}

QHostAddress ServerConnection::peerAddress() const
{
    return socket_ ? socket_->peerAddress() : QHostAddress();
}

void ServerConnection::continueReading()
{
    readScheduled_ = false;
    onReadyRead();
}

void ServerConnection::onReadyRead()
{
    // A handler that waits for something (a modal box) must not read under itself; while
    // the rest of a read waits for its turn, new data waits behind it.
    if (!socket_ || !framer_ || reading_ || readScheduled_)
        return;
    if (socket_->bytesAvailable() <= 0)
        return;
    // With 50 KiB waiting, the loop takes 8 KiB pieces until the buffer is empty or 20 ms have
    // passed. Whatever remains is read by a later continuation.
    const std::uint64_t serial = serial_;
    ++reads_;
    QElapsedTimer took;
    took.start();
    reading_ = true;
    emit readBegins();
    constexpr qint64 kReadPiece = 8 * 1024;
    constexpr std::int64_t kBudgetNanos = 20'000'000;
    while (socket_ && serial == serial_ && socket_->bytesAvailable() > 0 && took.nsecsElapsed() < kBudgetNanos) {
        const QByteArray data = socket_->read(kReadPiece);
        if (data.isEmpty())
            break;
        const bool ok = framer_->feed(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                static_cast<std::size_t>(data.size())),
                                      [&](const protocol::Frame& f) {
                                          if (serial != serial_)
                                              return; // an earlier message of this read closed the connection
                                          ++framesHandled_;
                                          emit frameArrived(f);
                                      });
        // A violation counts only while the connection is still this one, since a frame handler
        // may already have closed it.
        if (!ok && serial == serial_) {
            ++violations_;
            qCWarning(lcConnection) << "framing violation from the server:" << QString::fromStdString(framer_->error());
            close();
            break;
        }
    }
    // readEnds pairs with readBegins even when the connection was closed during the read.
    emit readEnds();
    reading_ = false;
    const std::int64_t ns = took.nsecsElapsed();
    readNanos_ += ns;
    longestReadNanos_ = std::max(longestReadNanos_, ns);
    // Data that arrived while reading_ was set got no readyRead of its own, so leftover bytes are
    // picked up here as well.
    if (socket_ && socket_->bytesAvailable() > 0) {
        readScheduled_ = true; // after what else waits, timers and paints too
        QTimer::singleShot(1, this, &ServerConnection::continueReading);
    }
}

} // namespace oskel::client
