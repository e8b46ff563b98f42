#pragma once

#include <QHostAddress>

#include "protocol/Datagram.h"

namespace oskel::client {

// Receives the "audio" and "video" datagrams of a running call. The default drops them.
class MediaSink {
public:
    virtual ~MediaSink() = default;
    virtual void audio(const protocol::AudioDatagram& datagram, const QHostAddress& from, quint16 port)
    {
        (void)datagram;
        (void)from;
        (void)port;
    }
    virtual void video(const protocol::VideoDatagram& datagram, const QHostAddress& from, quint16 port)
    {
        (void)datagram;
        (void)from;
        (void)port;
    }
};

} // namespace oskel::client
