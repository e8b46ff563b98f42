/*
 * Packs G.729 frames end to end into an audio datagram's payload, and splits a received payload
 * back into frames after checking its size.
 */
#include "client/media/VoicePackets.h"

#include <algorithm>

namespace oskel::client {

std::vector<std::uint8_t> audioDatagram(std::string_view callId, const std::vector<G729Frame>& frames)
{
    std::vector<std::uint8_t> payload;
    payload.reserve(frames.size() * kG729FrameBytes);
    for (const G729Frame& f : frames)
        payload.insert(payload.end(), f.begin(), f.end());
    // When the build fails the caller gets an empty vector, not an empty optional.
    return protocol::buildAudioDatagram(callId, payload).value_or(std::vector<std::uint8_t>{});
}

std::optional<std::vector<G729Frame>> audioFrames(const protocol::AudioDatagram& datagram)
{
    const std::size_t claimed = datagram.record.PayloadLen;
    // For example, 60 bytes claimed and present give six frames, while 65 bytes are refused
    // because the last frame would be partial.
    if (claimed > kMaxAudioPayload || datagram.payload.size() != claimed || claimed % kG729FrameBytes != 0)
        return std::nullopt;
    std::vector<G729Frame> frames(claimed / kG729FrameBytes);
    for (std::size_t i = 0; i < frames.size(); ++i)
        std::copy_n(datagram.payload.begin() + static_cast<std::ptrdiff_t>(i * kG729FrameBytes), kG729FrameBytes,
                    frames[i].begin());
    return frames;
}

} // namespace oskel::client
