#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include "client/session/ProxyConnector.h"
#include "client/session/RecordSender.h"
#include "protocol/StreamFramer.h"

namespace oskel::client {

// The client's TCP connection to the server: connects (directly, or through a SOCKS
// proxy on a worker thread whose socket it adopts), frames what arrives and reports it
// by signal, writes whole messages, and closes. It knows bytes and frames, nothing of
// sign-in or of what a message means; its owner's dispatcher does.
//
// A read is handled in 8 KiB pieces within a 20 ms budget, so that a burst never holds
// the window thread for long; the rest follows in a later turn of the event loop, after
// timers and paints. Between readBegins and readEnds the owner gets frameArrived for
// every complete message; a handler may close the connection, which ends the read.
class ServerConnection : public QObject, public RecordSender {
    Q_OBJECT
public:
    explicit ServerConnection(int connectTimeoutMs, QObject* parent = nullptr);
    ~ServerConnection() override;

    // Starts connecting to host:port, through `proxy` when given. Ignored while a connect
    // is under way; the owner closes an open connection first.
    void open(const QString& host, quint16 port, const std::optional<ProxySettings>& proxy);
    // Closes the connection, or abandons a connect under way (a late proxy result is
    // dropped). `disconnected` follows when a socket was there, unless `quiet`.
    void close(bool quiet = false);

    bool sendToServer(const std::vector<std::uint8_t>& message) override;

    // A connect is under way.
    bool connecting() const { return connectPending_; }
    // There is a socket: connecting directly or connected.
    bool hasSocket() const { return socket_ != nullptr; }
    QHostAddress peerAddress() const;
    // The server of the last open().
    const QString& host() const { return host_; }

    // Messages handled, framing violations seen, connect attempts started, reads handled.
    std::uint64_t framesHandled() const { return framesHandled_; }
    std::uint64_t framingViolations() const { return violations_; }
    std::uint64_t connectAttempts() const { return connectAttempts_; }
    std::uint64_t readsHandled() const { return reads_; }
    // Time spent handling reads, in all and the longest single read (for benchmarks).
    std::int64_t readNanos() const { return readNanos_; }
    std::int64_t longestReadNanos() const { return longestReadNanos_; }

signals:
    void connected();
    void connectFailed(const QString& reason);
    // The connection was lost or closed (not by a quiet close).
    void disconnected();
    void readBegins();
    // Valid only during the call: the frame's views point into the read.
    void frameArrived(const oskel::protocol::Frame& frame);
    void readEnds();

private:
    void onSocketConnected();
    void onConnectFailed(const QString& reason);
    void onProxyConnected(int fd);
    void onReadyRead();
    void continueReading();

    int connectTimeoutMs_;
    ProxyConnector* proxy_ = nullptr;
    QTcpSocket* socket_ = nullptr;
    std::unique_ptr<protocol::StreamFramer> framer_;
    std::uint64_t serial_ = 0; // counts connections; a handler that closes one ends its read
    QString host_;
    quint16 port_ = 0;
    bool connectPending_ = false;
    bool readScheduled_ = false; // the rest of a read waits for the next turn
    bool reading_ = false;
    QTimer connectTimer_;

    std::uint64_t framesHandled_ = 0;
    std::uint64_t violations_ = 0;
    std::uint64_t connectAttempts_ = 0;
    std::uint64_t reads_ = 0;
    std::int64_t readNanos_ = 0;
    std::int64_t longestReadNanos_ = 0;
};

} // namespace oskel::client
