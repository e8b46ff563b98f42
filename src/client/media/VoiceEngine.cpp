/*
 * Turns captured blocks into outgoing datagrams, six frames at a time, and turns received
 * datagrams into playback blocks through the jitter buffer and the decoder.
 */
#include "client/media/VoiceEngine.h"

#include "client/media/VoicePackets.h"

namespace oskel::client {

VoiceEngine::VoiceEngine(std::string callId) : callId_(std::move(callId))
{
    pending_.reserve(kFramesPerDatagram);
}

std::optional<std::vector<std::uint8_t>> VoiceEngine::captured(const G729Block& block)
{
    // While muted a zero block is encoded in place of the captured one, so datagrams keep their 60
    // ms pace.
    pending_.push_back(encoder_.encode(muted_ ? G729Block{} : block));
    if (pending_.size() < kFramesPerDatagram)
        return std::nullopt;
    auto datagram = audioDatagram(callId_, pending_);
    pending_.clear();
    ++sent_;
    return datagram;
}

bool VoiceEngine::received(const protocol::AudioDatagram& datagram, std::int64_t nowMs)
{
    auto frames = audioFrames(datagram);
    if (!frames) {
        ++refused_;
        return false;
    }
    ++received_;
    heard_ = true;
    jitter_.push(*frames, nowMs);
    return true;
}

G729Block VoiceEngine::playback(std::int64_t nowMs)
{
    if (const auto frame = jitter_.pull(nowMs))
        return decoder_.decode(*frame);
    // Before any accepted datagram the result is plain silence; after one, a missing frame is
    // concealed by the decoder.
    return heard_ ? decoder_.conceal() : G729Block{};
}

} // namespace oskel::client
