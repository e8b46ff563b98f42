#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>

#include "client/session/TServerIP.h"
#include "protocol/Datagram.h"

namespace oskel::client {

// The client's one UDP socket: bound to the first free port of a range, it probes the
// server's addresses with "cserver", keeps the TServerIP list, and hands every other
// datagram it can read to the handlers; anything else is dropped.
class UdpEndpoint : public QObject {
    Q_OBJECT
public:
    explicit UdpEndpoint(QObject* parent = nullptr);

    // Binds the first port of [first, last] that can be bound (no address sharing).
    bool StartUdpClient(quint16 first, quint16 last, const QHostAddress& address = QHostAddress::AnyIPv4);
    bool isBound() const { return bound_; }
    int LocalUdpPort() const { return port_; }

    // The machine's own IPv4 addresses in the system's order (loopback left out); a test
    // may replace the source.
    void setOwnAddressSource(std::function<QStringList()> source) { ownAddresses_ = std::move(source); }
    QStringList ownAddresses() const;
    // LocalAddrs of an invitation: "address:port;" for each own address.
    QString ownAddressList() const;

    // Starts a new TServerIP list from the reply's address lines and probes each.
    void probe(const QString& serverAddrs, quint16 serverUdpPort);
    const std::vector<TServerIP>& serverIPs() const { return serverIPs_; }
    // Where relayed invitations go: the first answered address that is not SameAddr, else
    // the server address of the TCP connection.
    QString relayAddress(const QString& tcpServerAddress) const;

    bool send(const std::vector<std::uint8_t>& datagram, const QHostAddress& to, quint16 port);
    // Datagrams dropped: too short, unknown name, inconsistent lengths, or refused by a handler.
    std::uint64_t dropped() const { return dropped_; }
    void countDrop() { ++dropped_; }

    std::function<void(const protocol::TAVInviteRecord&, const QHostAddress&, quint16)> onInvitation;
    std::function<void(const protocol::AudioDatagram&, const QHostAddress&, quint16)> onAudio;
    std::function<void(const protocol::VideoDatagram&, const QHostAddress&, quint16)> onVideo;

signals:
    void probeAnswered(const QString& serverAddr);

private:
    void readPending();
    void probeAnswer(const protocol::TCServerRecord& record);

    QUdpSocket socket_;
    bool bound_ = false;
    int port_ = 0;
    std::function<QStringList()> ownAddresses_;
    std::vector<TServerIP> serverIPs_;
    std::uint64_t dropped_ = 0;
};

} // namespace oskel::client
