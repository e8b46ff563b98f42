#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "protocol/Datagram.h"

namespace oskel::client {

// Where a running call's channel sends its "audio" and "video" datagrams: to the call's
// media address as it is at the moment of sending (it may move to the local network
// while the call runs). Called on the window thread.
class MediaOut {
public:
    virtual ~MediaOut() = default;
    virtual bool sendMedia(const std::vector<std::uint8_t>& datagram) = 0;
};

// The media of one call: sound, and for a video call the picture. Made when the call
// starts, stopped and destroyed when it ends; receives the datagrams of its call that
// came from the call's peer.
class MediaChannel {
public:
    // What could be opened at the start. A video call needs its codec; without it the
    // call does not start. A missing microphone or speaker leaves the call running.
    struct Opened {
        bool videoCodec = true;
        bool microphone = true;
        bool speakers = true;
    };

    virtual ~MediaChannel() = default;
    virtual Opened start(const QString& callId, bool video) = 0;
    virtual void stop() = 0;
    virtual void audioIn(const protocol::AudioDatagram& datagram) = 0;
    virtual void videoIn(const protocol::VideoDatagram& datagram) = 0;
};

// Makes the channel of a call that starts; `out` outlives the channel.
using MediaChannelFactory = std::function<std::unique_ptr<MediaChannel>(MediaOut& out)>;

} // namespace oskel::client
