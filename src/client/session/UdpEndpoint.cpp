/*
 * Binds one UDP socket to the first free port of a range, probes each server address with a
 * "cserver" datagram and marks in the TServerIP list which addresses answered and whether they saw
 * this client untranslated. Incoming datagrams are parsed one by one: probe answers update that
 * list and emit probeAnswered, while invitations, audio and video go to the callbacks.
 * StartUdpClient must succeed before probe or send put anything on the wire, and probe must run
 * before answers can be matched.
 */
#include "client/session/UdpEndpoint.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>

#include "protocol/AddressList.h"

namespace oskel::client {

UdpEndpoint::UdpEndpoint(QObject* parent) : QObject(parent)
{
    connect(&socket_, &QUdpSocket::readyRead, this, &UdpEndpoint::readPending);
}

bool UdpEndpoint::StartUdpClient(quint16 first, quint16 last, const QHostAddress& address)
{
    // The counter is 32-bit so that a range ending at 65535 still ends; first 5000 and last 5002
    // try 5000, then 5001, then 5002. When first is above last nothing is tried and the result is
    // false.
    for (quint32 p = first; p <= last; ++p) {
        if (socket_.bind(address, static_cast<quint16>(p), QAbstractSocket::DontShareAddress)) {
            bound_ = true;
            port_ = static_cast<int>(p);
            return true;
        }
        // Puts the socket back in the unbound state after a failed bind, so the next port starts
        // from scratch.
        socket_.abort();
    }
    return false;
}

QStringList UdpEndpoint::ownAddresses() const
{
    if (ownAddresses_)
        return ownAddresses_();
    QStringList out;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            out.append(a.toString());
    return out;
}

QString UdpEndpoint::ownAddressList() const
{
    std::vector<std::string> addresses;
    for (const QString& a : ownAddresses())
        addresses.push_back(a.toStdString());
    // port_ is still 0 when no bind succeeded.
    return QString::fromStdString(protocol::formatLocalAddrs(addresses, static_cast<std::uint16_t>(port_)));
}

void UdpEndpoint::probe(const QString& serverAddrs, quint16 serverUdpPort)
{
    serverIPs_.clear();
    for (const QString& line : serverAddrs.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        serverIPs_.push_back(TServerIP{line, false, false});
    if (!bound_)
        return;
    for (const TServerIP& s : serverIPs_) {
        const QHostAddress to(s.IP);
        // Lines that are not literal addresses stay in the list but are not probed, because
        // QHostAddress does not resolve host names.
        if (to.isNull())
            continue;
        protocol::TCServerRecord r;
        // The probed address travels in the record so that the answer can be matched back to its
        // entry.
        r.ServerAddr = s.IP.toStdString();
        send(protocol::buildCServerDatagram(r), to, serverUdpPort);
    }
}

QString UdpEndpoint::relayAddress(const QString& tcpServerAddress) const
{
    for (const TServerIP& s : serverIPs_)
        if (s.Answered && !s.SameAddr)
            return s.IP;
    return tcpServerAddress;
}

bool UdpEndpoint::send(const std::vector<std::uint8_t>& datagram, const QHostAddress& to, quint16 port)
{
    if (!bound_)
        return false;
    // True only when the whole datagram was written.
    return socket_.writeDatagram(reinterpret_cast<const char*>(datagram.data()), static_cast<qint64>(datagram.size()),
                                 to, port) == static_cast<qint64>(datagram.size());
}

void UdpEndpoint::readPending()
{
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_.receiveDatagram();
        const QByteArray bytes = d.data();
        const auto parsed = protocol::parseDatagram(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                              static_cast<std::size_t>(bytes.size())));
        if (!parsed) {
            // Unparsable datagrams are only counted, never handed on.
            ++dropped_;
            continue;
        }
        QHostAddress from = d.senderAddress();
        if (from.protocol() == QAbstractSocket::IPv6Protocol) {
            bool ok = false;
            const quint32 v4 = from.toIPv4Address(&ok);
            if (ok)
                from = QHostAddress(v4);
        }
        const auto port = static_cast<quint16>(d.senderPort());
        // A kind whose callback is unset is ignored without counting it as dropped.
        if (const auto* c = std::get_if<protocol::CServerDatagram>(&*parsed)) {
            probeAnswer(c->record);
        } else if (const auto* i = std::get_if<protocol::AVInviteDatagram>(&*parsed)) {
            if (onInvitation)
                onInvitation(i->record, from, port);
        } else if (const auto* a = std::get_if<protocol::AudioDatagram>(&*parsed)) {
            if (onAudio)
                onAudio(*a, from, port);
        } else if (const auto* v = std::get_if<protocol::VideoDatagram>(&*parsed)) {
            if (onVideo)
                onVideo(*v, from, port);
        }
    }
}

void UdpEndpoint::probeAnswer(const protocol::TCServerRecord& record)
{
    const QString seenIp = QString::fromStdString(record.SeenIP);
    bool portOk = false;
    const int seenPort = QString::fromStdString(record.SeenPort).toInt(&portOk);
    // A client on the server's own machine reaches it over loopback: no translation either.
    const bool ownAddress = ownAddresses().contains(seenIp) || QHostAddress(seenIp).isLoopback();
    const bool same = ownAddress && portOk && seenPort == port_;
    const QString serverAddr = QString::fromStdString(record.ServerAddr);
    bool matched = false;
    for (TServerIP& s : serverIPs_) {
        // Every entry with that text is updated; an answer for an address not in the list changes
        // nothing and emits nothing.
        if (s.IP == serverAddr) {
            s.SameAddr = same;
            s.Answered = true;
            matched = true;
        }
    }
    if (matched)
        emit probeAnswered(serverAddr);
}

} // namespace oskel::client
