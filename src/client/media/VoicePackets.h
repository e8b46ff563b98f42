#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "client/media/G729Codec.h"
#include "protocol/Datagram.h"

namespace oskel::client {

// The "audio" datagrams of a call: six G.729 frames (60 ms) in each. A received one
// gives its frames only when its payload is sound: not more than 3000 bytes claimed, as
// many bytes as claimed (the parser already refuses fewer), whole frames only.
inline constexpr std::size_t kFramesPerDatagram = 6;
inline constexpr std::size_t kMaxAudioPayload = 3000;

std::vector<std::uint8_t> audioDatagram(std::string_view callId, const std::vector<G729Frame>& frames);
std::optional<std::vector<G729Frame>> audioFrames(const protocol::AudioDatagram& datagram);

} // namespace oskel::client
