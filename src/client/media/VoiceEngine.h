#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/media/G729Codec.h"
#include "client/media/JitterBuffer.h"
#include "protocol/Datagram.h"

namespace oskel::client {

// The sound of one call without devices or threads: 10 ms blocks from the microphone
// become G.729 frames, six of them an "audio" datagram (every 60 ms, whether or not
// anyone speaks; silence while muted); received datagrams go through the jitter buffer
// and the decoder, which conceals what is missing, into 10 ms blocks for the speakers.
// One encoder and one decoder, made with the engine at the call's start. The voice
// channel runs it on the media worker thread; tests feed it synthetic sound.
class VoiceEngine {
public:
    explicit VoiceEngine(std::string callId);

    // A captured block: the datagram to send once six frames are together.
    std::optional<std::vector<std::uint8_t>> captured(const G729Block& block);
    // A datagram of this call from its peer, arrived at `nowMs`; false when its payload
    // is refused.
    bool received(const protocol::AudioDatagram& datagram, std::int64_t nowMs);
    // The next 10 ms for the speakers (silence until the first datagram).
    G729Block playback(std::int64_t nowMs);

    void setMuted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_; }

    std::uint64_t datagramsSent() const { return sent_; }
    std::uint64_t datagramsReceived() const { return received_; }
    std::uint64_t datagramsRefused() const { return refused_; }
    const JitterBuffer& jitterBuffer() const { return jitter_; }

private:
    std::string callId_;
    G729Encoder encoder_;
    G729Decoder decoder_;
    JitterBuffer jitter_;
    std::vector<G729Frame> pending_;
    bool muted_ = false;
    bool heard_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t refused_ = 0;
};

} // namespace oskel::client
