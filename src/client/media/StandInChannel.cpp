/*
 * Sends silent audio datagrams and, for a video call, small video datagrams on two timers for a
 * running call, and counts what goes out and what comes in. Both timers are wired in the
 * constructor but only start() starts them, after storing the call id they send under. stop()
 * halts both. Incoming datagrams only bump a counter and emit received().
 */
#include "client/media/StandInChannel.h"

namespace oskel::client {

StandInChannel::StandInChannel(MediaOut& out, QObject* parent) : QObject(parent), out_(out)
{
    audioTimer_.setInterval(60);
    videoTimer_.setInterval(200);
    connect(&audioTimer_, &QTimer::timeout, this, [this] {
        // Sixty zero bytes are six 10-byte frames, one datagram per 60 ms tick. A failed build
        // sends nothing and counts nothing.
        if (const auto d = protocol::buildAudioDatagram(callId_, std::vector<std::uint8_t>(60))) {
            if (out_.sendMedia(*d))
                ++audioSent_;
        }
    });
    connect(&videoTimer_, &QTimer::timeout, this, [this] {
        protocol::TVideoRecord r;
        r.CallID = callId_;
        r.FrameNo = ++frameNo_;
        r.FragNo = 1;
        r.LastFrag = true;
        r.Width = 160;
        r.Height = 120;
        const std::vector<std::uint8_t> fragment(100);
        r.ChunkLen = static_cast<std::uint16_t>(fragment.size());
        r.TotalLen = r.ChunkLen;
        if (out_.sendMedia(protocol::buildVideoDatagram(r, fragment)))
            ++videoSent_;
    });
}

MediaChannel::Opened StandInChannel::start(const QString& callId, bool video)
{
    // A video call without its codec returns at once: no timer runs and the call id is not stored.
    if (video && !opened_.videoCodec)
        return opened_;
    callId_ = callId.toStdString();
    running_ = true;
    audioTimer_.start();
    if (video)
        videoTimer_.start();
    return opened_;
}

void StandInChannel::stop()
{
    running_ = false;
    audioTimer_.stop();
    videoTimer_.stop();
}

void StandInChannel::audioIn(const protocol::AudioDatagram&)
{
    ++audioReceived_;
    emit received();
}

void StandInChannel::videoIn(const protocol::VideoDatagram&)
{
    ++videoReceived_;
    emit received();
}

} // namespace oskel::client
