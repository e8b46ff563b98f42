#pragma once

#include <cstdint>
#include <vector>

#include <QObject>
#include <QTimer>

#include "client/media/MediaChannel.h"

namespace oskel::client {

// A media channel without devices: while its call runs it sends one "audio" datagram of
// silence (sixty bytes, six empty frames) every 60 ms, and for a video call one small
// "video" datagram every 200 ms, and it records what arrives. Tests use it to see media
// flow both ways; the program uses it until calls carry sound and pictures.
class StandInChannel : public QObject, public MediaChannel {
    Q_OBJECT
public:
    explicit StandInChannel(MediaOut& out, QObject* parent = nullptr);

    // What start reports (tests make devices fail).
    void setOpened(const Opened& opened) { opened_ = opened; }

    Opened start(const QString& callId, bool video) override;
    void stop() override;
    void audioIn(const protocol::AudioDatagram& datagram) override;
    void videoIn(const protocol::VideoDatagram& datagram) override;

    bool running() const { return running_; }
    std::uint64_t audioSent() const { return audioSent_; }
    std::uint64_t videoSent() const { return videoSent_; }
    std::uint64_t audioReceived() const { return audioReceived_; }
    std::uint64_t videoReceived() const { return videoReceived_; }

signals:
    void received();

private:
    void tick();

    MediaOut& out_;
    Opened opened_;
    QTimer audioTimer_;
    QTimer videoTimer_;
    std::string callId_;
    bool running_ = false;
    std::int32_t frameNo_ = 0;
    std::uint64_t audioSent_ = 0;
    std::uint64_t videoSent_ = 0;
    std::uint64_t audioReceived_ = 0;
    std::uint64_t videoReceived_ = 0;
};

} // namespace oskel::client
