/*
 * Wraps one bcg729 encoder and one bcg729 decoder channel, each owned for the object's lifetime,
 * converting between fixed-size sample blocks and fixed-size frames.
 */
#include "client/media/G729Codec.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace oskel::client {

G729Encoder::G729Encoder() : context_(initBcg729EncoderChannel(0)) {}

G729Encoder::~G729Encoder()
{
    closeBcg729EncoderChannel(context_);
}

G729Frame G729Encoder::encode(const G729Block& block)
{
    G729Frame frame{};
    std::uint8_t length = 0;
    // The length the encoder reports is not used; every frame has the same fixed size.
    bcg729Encoder(context_, block.data(), frame.data(), &length);
    return frame;
}

G729Decoder::G729Decoder() : context_(initBcg729DecoderChannel()) {}

G729Decoder::~G729Decoder()
{
    closeBcg729DecoderChannel(context_);
}

G729Block G729Decoder::decode(std::span<const std::uint8_t, kG729FrameBytes> frame)
{
    G729Block block{};
    bcg729Decoder(context_, frame.data(), static_cast<std::uint8_t>(frame.size()), 0, 0, 0, block.data());
    return block;
}

G729Block G729Decoder::conceal()
{
    G729Block block{};
    const G729Frame none{};
    // The erasure flag 1 makes the decoder produce a block for a lost frame from its own state;
    // the zeroed frame bytes are only there to fill the argument.
    bcg729Decoder(context_, none.data(), static_cast<std::uint8_t>(none.size()), 1, 0, 0, block.data());
    return block;
}

} // namespace oskel::client
