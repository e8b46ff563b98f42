#pragma once

#include <array>
#include <cstdint>
#include <span>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

namespace oskel::client {

// G.729 Annex A through bcg729: 10 ms of 8000 Hz mono sound (80 samples) become one
// 10-byte frame and back. One encoder and one decoder per call: both keep the state of
// the speech so far. Voice activity detection is off, so every frame is a full one.
inline constexpr std::size_t kG729Samples = 80;
inline constexpr std::size_t kG729FrameBytes = 10;

using G729Frame = std::array<std::uint8_t, kG729FrameBytes>;
using G729Block = std::array<std::int16_t, kG729Samples>;

class G729Encoder {
public:
    G729Encoder();
    ~G729Encoder();
    G729Encoder(const G729Encoder&) = delete;
    G729Encoder& operator=(const G729Encoder&) = delete;

    G729Frame encode(const G729Block& block);

private:
    bcg729EncoderChannelContextStruct_struct* context_ = nullptr;
};

class G729Decoder {
public:
    G729Decoder();
    ~G729Decoder();
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;

    G729Block decode(std::span<const std::uint8_t, kG729FrameBytes> frame);
    // A frame that never came: the decoder carries the last speech on and lets it fade,
    // instead of a click or a gap.
    G729Block conceal();

private:
    bcg729DecoderChannelContextStruct_struct* context_ = nullptr;
};

} // namespace oskel::client
